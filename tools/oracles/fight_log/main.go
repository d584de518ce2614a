// Writes the fight log vectors of backend/tests/game/golden/fight_log_vectors.json
// with the standard library's encoder of this stream format (Go 1.19, no module
// downloads). Neither the build nor CI needs it.
// Run: tools/oracles/fight_log/run.sh > backend/tests/game/golden/fight_log_vectors.json
package main

import (
	"bytes"
	"crypto/sha256"
	"encoding/gob"
	"encoding/hex"
	"encoding/json"
	"os"
	"os/exec"
	"strings"

	"tlk/fightlogoracle/game"
)

// Keeps each message the encoder writes apart.
type messages struct{ parts [][]byte }

func (m *messages) Write(p []byte) (int, error) {
	m.parts = append(m.parts, append([]byte(nil), p...))
	return len(p), nil
}

func encode(v interface{}) [][]byte {
	var m messages
	if err := gob.NewEncoder(&m).Encode(v); err != nil {
		panic(err)
	}
	return m.parts
}

// A peer's own idea of the log: one unknown text, one unknown record.
type Meta struct {
	A int
	B string
}

type FightLog struct {
	WhoFiredFirst string
	Note          string
	Winner        string
	Meta          Meta
	Version       int8
}

func main() {
	// Type ids are given per process, and the reader's stream numbers its
	// types from the first one: it is written by a process of its own.
	if len(os.Args) > 1 && os.Args[1] == "reader" {
		reader := bytes.Join(encode(FightLog{WhoFiredFirst: "F", Note: "hello", Winner: "F", Meta: Meta{1, "x"}, Version: 1}), nil)
		os.Stdout.WriteString(hex.EncodeToString(reader))
		return
	}
	reader, err := exec.Command(os.Args[0], "reader").Output()
	if err != nil {
		panic(err)
	}

	logs := []struct {
		name string
		log  game.FightLog
	}{
		{"all zero", game.FightLog{}},
		{"no rounds", game.FightLog{
			WhoFiredFirst:  "P",
			PirateAtEnd:    game.FightResults{100, 5, false, "a1", "Sea Wolf", "pete"},
			FishermanAtEnd: game.FightResults{75, 5, false, "b2", "Minnow", "fran"},
			Winner:         "F", FightBlock: 700000, Version: 1}},
		{"one round", game.FightLog{
			WhoFiredFirst:  "P",
			Rounds:         []game.FightRound{{"P", true, false, 1, 10, 0, 0}},
			PirateAtEnd:    game.FightResults{90, 5, false, "a1", "", ""},
			FishermanAtEnd: game.FightResults{0, 5, true, "b2", "", ""},
			Winner:         "P", Spoils: []game.FightSpoil{{"FE", 7}}, FightBlock: 200, Version: 1}},
	}

	values := map[string]string{}
	var defs [][]byte
	for _, l := range logs {
		parts := encode(l.log)
		defs = parts[:len(parts)-1]
		values[l.name] = hex.EncodeToString(parts[len(parts)-1])
	}
	var lengths []int
	var all []byte
	for _, d := range defs {
		lengths = append(lengths, len(d))
		all = append(all, d...)
	}
	sum := sha256.Sum256(all)
	out := map[string]interface{}{
		"definitions": map[string]interface{}{
			"messageLengths": lengths,
			"sha256":         hex.EncodeToString(sum[:]),
			"fightSpoil":     hex.EncodeToString(defs[len(defs)-1]),
		},
		"values": values,
		"reader": strings.TrimSpace(string(reader)),
	}
	enc := json.NewEncoder(os.Stdout)
	enc.SetIndent("", "  ")
	if err := enc.Encode(out); err != nil {
		panic(err)
	}
}
