#!/bin/sh
# Synthesises the game's sounds with sox and encodes them with lame.
# Every file comes out at one sample rate and channel count (44100 Hz, mono):
# the audio output opens at the rate of the first sound played and never
# resamples, so a sound at another rate would play at the wrong pitch.
# Run from the repository root: sh tools/sounds/make_sounds.sh
set -eu

out=backend/assets/audio
rate=44100
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"

# notes NAME LEN VOICE NOTE...: one note after the other, each LEN seconds.
notes() {
  name=$1 len=$2 voice=$3
  shift 3
  parts=""
  i=0
  for n in "$@"; do
    sox -q -n -r $rate -c 1 "$tmp/$name.$i.wav" synth "$len" "$voice" "$n" fade q 0.005 "$len" 0.08
    parts="$parts $tmp/$name.$i.wav"
    i=$((i + 1))
  done
  # shellcheck disable=SC2086
  sox -q $parts "$tmp/$name.raw.wav"
}

# chord NAME LEN VOICE NOTE...: the notes sounding together.
chord() {
  name=$1 len=$2 voice=$3
  shift 3
  args=""
  for n in "$@"; do args="$args $voice $n"; done
  # shellcheck disable=SC2086
  sox -q -n -r $rate -c 1 "$tmp/$name.raw.wav" synth "$len" $args fade q 0.005 "$len" 0.3
}

# noise NAME LEN COLOUR LOWPASS: a filtered noise burst that dies away.
noise() {
  sox -q -n -r $rate -c 1 "$tmp/$1.raw.wav" synth "$2" "$3"noise lowpass "$4" fade q 0.002 "$2" "$2"
}

# finish NAME [EFFECTS...]: shape, normalise and encode.
finish() {
  name=$1
  shift
  sox -q "$tmp/$name.raw.wav" -r $rate -c 1 "$tmp/$name.wav" gain -8 "$@" norm -3
  lame --quiet --noreplaygain -m m -b 48 --resample 44.1 "$tmp/$name.wav" "$out/$name.mp3"
}

notes fish_it 0.12 pluck C5 G5 C6;                finish fish_it reverb 30
notes got_achievement 0.14 pluck C5 E5 G5 C6;     finish got_achievement reverb 40
notes level_up 0.1 pluck G4 C5 E5 G5 C6 E6;       finish level_up reverb 40
notes won_a_lottery 0.12 pluck C5 E5 G5 C6 G5 C6; finish won_a_lottery reverb 50
notes facility_built 0.15 pluck C4 G4 C5;         finish facility_built reverb 30
notes work_completed 0.2 pluck E5 C6;             finish work_completed reverb 30
notes meld_done 0.09 sine C6 E6 G6 C7 E7;         finish meld_done reverb 60
notes drop_asset 0.12 pluck G4 D4;                finish drop_asset
notes market_sucess 0.12 pluck D5 F#5 A5 D6;      finish market_sucess reverb 30
notes listing_closed 0.15 pluck A4 D5 F#5;        finish listing_closed reverb 30
notes bidding_close 0.15 pluck G4 B4 D5;          finish bidding_close reverb 30
notes cancel_listing 0.15 pluck F#5 D5 A4;        finish cancel_listing
notes cancel_bid 0.15 pluck D5 B4 G4;             finish cancel_bid
notes shop_payment 0.08 sine B5 E6;               finish shop_payment reverb 20
notes income_coin_sound 0.07 sine B5 E6 B6;       finish income_coin_sound reverb 20
notes got_stock 0.1 sine E5 B5 E6;                finish got_stock reverb 20
notes tokens_received 0.08 sine G5 D6 G6;         finish tokens_received reverb 20
chord ship_embark 0.9 sawtooth A2 E3;             finish ship_embark lowpass 700 tremolo 5 20
chord vehicle_docked 0.6 sawtooth D3 A3;          finish vehicle_docked lowpass 700 repeat 1
notes battle 0.16 square C3 C3 G3 C3 D#3 G3;      finish battle lowpass 1200
noise cannon_fire 0.5 brown 900;                  finish cannon_fire overdrive 10 reverb 20
noise cannon_hit 0.45 white 2500;                 finish cannon_hit overdrive 20
noise cannon_miss 0.6 pink 1800;                  finish cannon_miss highpass 300 reverb 40
chord sunk_ship 1.2 sine G2 D3;                   finish sunk_ship bend 0,-700,1.1 lowpass 500
noise recycle 0.25 white 4000;                    finish recycle bandpass 3000 400 repeat 2

# The background: soft water and wind, long enough not to sound like a loop.
sox -q -n -r $rate -c 1 "$tmp/lake_sound.raw.wav" synth 20 brownnoise synth 20 pinknoise mix \
  lowpass 500 tremolo 0.15 40 fade q 2 20 2
sox -q "$tmp/lake_sound.raw.wav" "$tmp/lake_sound.wav" norm -12
lame --quiet --noreplaygain -m m -b 32 --resample 44.1 "$tmp/lake_sound.wav" "$out/lake_sound.mp3"
