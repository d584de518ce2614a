module tlk/fightlogoracle

go 1.19
