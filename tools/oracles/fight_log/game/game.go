// Package game holds the fight log records under the package name that the
// list types of the stream carry ("[]game.FightRound").
package game

type FightRound struct {
	Actor            string
	Fired            bool
	IsCriticalHit    bool
	AmmoType         int8
	DamageDoneToHull int32
	DamageDoneToCrew int32
	DamageTaken      int32
}

type FightResults struct {
	VehicleHealth int32
	CrewCount     int32
	IsSunken      bool
	VehicleCode   string
	VehicleName   string
	PlayerName    string
}

type FightSpoil struct {
	Code     string
	Quantity int32
}

type FightLog struct {
	WhoFiredFirst  string
	Rounds         []FightRound
	PirateAtEnd    FightResults
	FishermanAtEnd FightResults
	Winner         string
	Spoils         []FightSpoil
	FightBlock     int64
	Version        int8
}
