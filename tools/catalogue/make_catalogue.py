#!/usr/bin/env python3
"""Writes the four built-in catalogues of the game.

Outputs, below backend/src/tdb/catalogue/:
  asset_types.json, shop_catalog.json, inventory_locations.json,
  achievement_types.json  - the catalogues, readable and diffable;
  builtin_catalogues.cpp  - the same bytes as C++ raw strings, compiled into
                            the library (a test checks that both agree).

Token ids of the deployment are read from deployment.h so that they live in
one place. Run from the repository root: python3 tools/catalogue/make_catalogue.py
"""
import json
import os
import re
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
OUT = os.path.join(ROOT, "backend", "src", "tdb", "catalogue")


def deployment():
    text = open(os.path.join(OUT, "deployment.h")).read()
    ids = dict(re.findall(r'k(\w+)TokenId =\s*"([0-9a-f]{64})"', text))
    sponsors = re.findall(r'\{"([^"]+)", "([^"]+)",\s*"([0-9a-f]{64})"\}', text)
    return ids, sponsors


# ---------------------------------------------------------------- asset types

def asset(code, label, obtained, tier, ecosystem, *, description="", power=1,
          img=None, rnd_bumper=1, volume=1, script="", token="", xp=1,
          listable=1, props=None, rules=None):
    e = {
        "code": code,
        "label": label,
        "description": description,
        "power": power,
        "img": img if img is not None else "assets/constructs/%s.png" % code,
        "rndBumper": rnd_bumper,
        "tier": tier,
        "volume": volume,
        "ecosystem": ecosystem,
        "rndScript": script,
        "obtained": obtained,
        "tokenHex": token,
        "xpValue": xp,
        "isListable": listable,
    }
    if props:
        e["properties"] = [{"name": n, "value": str(v)} for n, v in props]
    if rules:
        e["rules"] = [{"code": c, "qt": q} for c, q in rules]
    return e


def cost(fe, al, cu, ti):
    return [("upgrade-fe", fe), ("upgrade-al", al), ("upgrade-cu", cu), ("upgrade-ti", ti)]


LAKE = [
    ("rudd", "Rudd", "A small silvery lake fish with red fins, the first bite of many anglers."),
    ("sunbleak", "Sunbleak", "A tiny shoaling fish that glitters just below the surface."),
    ("sunfish", "Sunfish", "A round, colourful fish that loves warm shallow water."),
    ("bluegill", "Bluegill", "A scrappy little fighter with a blue spot behind its gills."),
    ("zander", "Zander", "A glassy-eyed hunter of the murky depths."),
    ("bass", "Bass", "A lake favourite that strikes hard and jumps high."),
    ("chub", "Chub", "A greedy fish that eats almost anything you offer."),
    ("catfish", "Catfish", "A whiskered bottom dweller that bites best at night."),
    ("pike", "Pike", "The toothy ambusher of the reeds."),
    ("carp", "Carp", "A heavy, clever fish that tests every knot you tie."),
    ("piranha", "Piranha", "Nobody knows how it got into the lake. Mind your fingers."),
    ("muskie", "Muskie", "The fish of ten thousand casts."),
    ("trout", "Trout", "A speckled beauty of cold, clear water."),
    ("perch", "Perch", "A striped schooling fish, rare in these waters."),
]

SEA = [
    ("salmon", "Salmon"), ("gulf-sturgeon", "Gulf Sturgeon"), ("green-sawfish", "Green Sawfish"),
    ("bull-shark", "Bull Shark"), ("molly", "Molly"), ("american-eel", "American Eel"),
    ("atlantic-stingray", "Atlantic Stingray"), ("grouper", "Grouper"),
    ("red-scorpionfish", "Red Scorpionfish"), ("dogfish", "Dogfish"), ("barracuda", "Barracuda"),
    ("stingray", "Stingray"), ("stonefish", "Stonefish"), ("moray-eel", "Moray Eel"),
    ("cod", "Cod"), ("mackerel", "Mackerel"), ("manta-ray", "Manta Ray"),
    ("hammerhead", "Hammerhead"), ("mahi-mahi", "Mahi-mahi"), ("bigeye-tuna", "Bigeye Tuna"),
    ("amberjack", "Amberjack"), ("ocean-sunfish", "Ocean Sunfish"), ("dentex", "Dentex"),
    ("blue-shark", "Blue Shark"), ("blue-marlin", "Blue Marlin"), ("thresher", "Thresher"),
    ("sailfish", "Sailfish"), ("pufferfish", "Pufferfish"), ("swordfish", "Swordfish"),
    ("wahoo", "Wahoo"), ("whaleshark", "Whale Shark"), ("black-marlin", "Black Marlin"),
    ("great-white-shark", "Great White Shark"), ("red-herring", "Red Herring"),
    ("giant-oarfish", "Giant Oarfish"),
]

JUNK = [
    # code, label, script, recycle rate, recycle target
    ("old-shoe", "Old shoe", "MOD(2500)", None, None),
    ("toilet", "Toilet", "MOD(9000)", 1, "AL"),
    ("old-horse-shoe", "Old horse shoe", "MOD(6000)", 1, "FE"),
    ("fish-can", "Fish can", "MOD(4000)", 1, "FE"),
    ("old-rusty-anvil", "Old rusty anvil", "MOD(20000)", 5, "FE"),
    ("old-rusty-cannon", "Old rusty cannon", "ECO(2) MOD(12000); HAS(fishing-boat) MOD(60000)", 10, "FE"),
]

MELDS = [
    ("firster", "Firster"), ("groundbrekker", "Groundbrekker"), ("mah-thrd", "Mah Thrd"),
    ("patterner", "Patterner"), ("numba-5", "Numba 5"), ("againer", "Againer"),
    ("tone-down-ur-mow", "Tone Down Ur Mow"), ("mad-a", "Mad A"),
    ("don-t-block-the-stream", "Don't Block The Stream"), ("little-elf", "Little Elf"),
    ("she-sato", "She Sato"), ("fake-sushi", "Fake Sushi"), ("small-potatoz", "Small Potatoz"),
    ("again-a-gainer", "Again A Gainer"), ("pink-wojak", "Pink Wojak"),
    ("d-small-cahoona", "D Small Cahoona"), ("de-l-boy", "De L Boy"), ("satoshi", "Satoshi"),
    ("2d-moon", "2D Moon"), ("inda-green", "Inda Green"),
    ("wassa-wassa-wassa", "Wassa Wassa Wassa"), ("faux-reel", "Faux Reel"),
    ("net-profitz", "Net Profitz"), ("hook-line-and-sinker", "Hook, Line and Sinker"),
    ("sink-lie-and-hooker", "Sink, Lie and Hooker"), ("wink-wink", "Wink Wink"),
    ("dump-eet", "Dump Eet"), ("pump-eet", "Pump Eet"), ("mt-gox", "Mt Gox"),
    ("w-a-the-d", "W A The D"), ("willy", "Willy"), ("ooga-booga", "Ooga Booga"),
    ("comm-on", "Comm On"), ("ze-meld", "Ze Meld"), ("s-j-wariorsky", "S J Wariorsky"),
    ("meld-before-meld-no-46", "Meld Before Meld No 46"), ("meld-no-46", "Meld No 46"),
    ("meld-after-meld-no-46", "Meld After Meld No 46"), ("smack-em", "Smack 'Em"),
    ("this-is-gentlemen", "This Is Gentlemen"), ("geneziz", "Geneziz"),
    ("das-klein-mit-gelber-kappe", "Das Klein Mit Gelber Kappe"), ("strong-handz", "Strong Handz"),
    ("mag-int-mon", "Mag Int Mon"), ("investor-grok", "Investor Grok"),
    ("il-grande-giocatore", "Il Grande Giocatore"), ("big-gainz", "Big Gainz"),
    ("grid-iz-good", "Grid Iz Good"), ("sirk-load", "Sirk Load"),
    ("hodlerz-creek", "Hodlerz Creek"), ("189", "189"), ("such-wow", "Such Wow"),
    ("gettingonnervzer", "Gettingonnervzer"), ("d-big-cahoona", "D Big Cahoona"),
    ("weisses-schloss", "Weisses Schloss"), ("aka-9x8", "Aka 9x8"),
    ("shifter-of-ze-paradigm", "Shifter Of Ze Paradigm"),
    ("ze-greate-flippening", "Ze Greate Flippening"), ("nevermorer", "Nevermorer"),
    ("almo-z-dere", "Almo Z Dere"), ("ze-fisher", "Ze Fisher"),
]
# Tiers of the 61 named melds, in order (the sixteen below fill tiers 3 to 6).
NAMED_TIERS = [1] * 7 + [2] * 10 + [3] * 8 + [4] * 10 + [5] * 10 + [6] * 8 + [7] * 8
PERSONS = [
    ("aunt-matilda", "Aunt Matilda"), ("captain-bartholomew", "Captain Bartholomew"),
    ("old-man-jenkins", "Old Man Jenkins"), ("sister-margarethe", "Sister Margarethe"),
    ("uncle-rudolf", "Uncle Rudolf"), ("granny-odette", "Granny Odette"),
    ("professor-lindqvist", "Professor Lindqvist"), ("madame-zaza", "Madame Zaza"),
    ("skipper-hank", "Skipper Hank"), ("little-ingrid", "Little Ingrid"),
    ("cousin-vinnie", "Cousin Vinnie"), ("baron-von-fin", "Baron von Fin"),
    ("doctor-halibut", "Doctor Halibut"), ("lady-pearl", "Lady Pearl"),
    ("mister-bubbles", "Mister Bubbles"), ("count-carpula", "Count Carpula"),
]
PERSON_TIERS = [3] * 4 + [4] * 4 + [5] * 4 + [6] * 4

TOTAL_RULES = 254


class Rng:
    """A tiny deterministic generator so that every run writes the same file."""

    def __init__(self, seed):
        self.state = seed

    def next(self, n):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) % (1 << 64)
        return (self.state >> 33) % n


def lake_script(i):
    f = 1 + 0.6 * i
    tier_gate = 0 if i < 7 else 1
    return ("NHAS(boat,motor-boat,fishing-boat) MOD(%d); HAS(fishing-boat) MOD(%d); "
            "HAS(motor-boat) MOD(%d); HAS(boat) MOD(%d); TIER_GT(%d) MOD(%d)" % (
                round(800 * f), round(300 * f), round(500 * f), round(600 * f),
                tier_gate, round(10 * f * f)))


def sea_script(i, tier):
    if SEA[i][0] == "giant-oarfish":
        return "ECO(2) MOD(15000) EXC(1)"
    at_sea = round(400 * (1.18 ** i))
    lake = at_sea * 25
    gear = "HANY(titanium-rod,braid-line)" if tier >= 5 else "HANY(titanium-rod,braid-line,fluorocarbon-line)"
    return "ECO(2) MOD(%d); HAS(fishing-boat) %s TIER_GT(%d) MOD(%d)" % (at_sea, gear, tier - 3, lake)


def meld_rules(bgm_tiers):
    """Ingredient lists of the 77 melds: 254 entries, 1 to 9 each, all caught fish."""
    rng = Rng(20260101)
    tiers = NAMED_TIERS + PERSON_TIERS
    base = {1: 2, 2: 3, 3: 3, 4: 3, 5: 3, 6: 4, 7: 5}
    counts = [base[t] for t in tiers]
    counts[0] = 2  # firster: rudd and sunbleak
    i = 0
    while sum(counts) < TOTAL_RULES:
        k = 17 + (i * 7) % 60  # spread the extra ingredients over the higher melds
        if counts[k] < 9:
            counts[k] += 1
        i += 1
    counts[60] = 9  # ze-fisher takes the most
    while sum(counts) > TOTAL_RULES:
        k = 20 + rng.next(40)
        if counts[k] > 3:
            counts[k] -= 1
    fish = [c for c, t in bgm_tiers if t > 0]
    out = []
    for m, (t, n) in enumerate(zip(tiers, counts)):
        if m == 0:
            out.append([("rudd", 1), ("sunbleak", 1)])
            continue
        pool = [c for c in fish if bgm_tiers_map[c] <= t and bgm_tiers_map[c] >= max(1, t - 3)]
        chosen = []
        while len(chosen) < n:
            c = pool[rng.next(len(pool))]
            if c not in chosen:
                chosen.append(c)
        rules = []
        for c in chosen:
            gap = t - bgm_tiers_map[c]
            q = 1 + gap * (1 + rng.next(4)) + rng.next(3)
            rules.append((c, min(q, 77)))
        out.append(rules)
    out[60][0] = ("rudd", 77)  # ze-fisher: the long way round
    return out


def asset_types(ids, sponsors):
    out = []
    global bgm_tiers_map
    bgm_tiers_map = {}
    for i, (code, label, desc) in enumerate(LAKE):
        tier = 1 if i < 7 else 2
        bgm_tiers_map[code] = tier
        out.append(asset(code, label, "bgm", tier, 1, description=desc,
                         img="assets/fishes/%02d-%s.png" % (i + 1, code), volume=1,
                         script=lake_script(i), xp=tier))
    for i, (code, label) in enumerate(SEA):
        tier = 3 + i // 7
        bgm_tiers_map[code] = tier
        vol = 1 if tier <= 4 else (2 if tier <= 6 else 3)
        out.append(asset(code, label, "bgm", tier, 3,
                         description="A tier #tier# sea fish that takes #VOL# of hold space.",
                         img="assets/fishes/%02d-%s.png" % (len(LAKE) + i + 1, code), volume=vol,
                         script=sea_script(i, tier), xp=tier * tier))
    bgm_tiers_map["mermaid"] = 4
    out.append(asset("mermaid", "Mermaid", "bgm", 4, 2,
                     description="The siren of the sea. Whoever brings her to port is blessed with plenty of fish.",
                     img="assets/fishes/mermaid.png", script="ECO(2) MOD(400000)", xp=50, listable=1))
    for code, label, script, rate, target in JUNK:
        bgm_tiers_map[code] = 0
        props = [("recycle-rate", rate), ("recycle-target", target)] if rate else None
        desc = "Junk from the bottom of the water." + (" Recycle it for metal." if rate else "")
        out.append(asset(code, label, "bgm", 0, 3, description=desc,
                         img="assets/fishes/%s.png" % code, script=script, xp=0, props=props))
    out.append(asset("broken-rod", "Broken rod", "bgmno", 0, 3,
                     description="Snap! The fish was stronger than your rod.",
                     script="NHAS(titanium-rod) MOD(90000)", xp=0, listable=0))
    out.append(asset("broken-line", "Broken line", "bgmno", 0, 3,
                     description="The line gave up before the fish did.",
                     script="NHAS(braid-line,fluorocarbon-line,copolymer-line) MOD(70000)", xp=0, listable=0))

    # melds
    bgm = [(c, t) for c, t in bgm_tiers_map.items()]
    rules = meld_rules(bgm)
    melds = [(c, l, t) for (c, l), t in zip(MELDS, NAMED_TIERS)] + \
            [(c, l, t) for (c, l), t in zip(PERSONS, PERSON_TIERS)]
    for (code, label, tier), r in zip(melds, rules):
        out.append(asset(code, label, "meld", tier, 3, power=2,
                         description="A tier %d meld. #XP#%d" % (tier, 4 * tier),
                         img="assets/fishes/%s.png" % code, xp=4 * tier, listable=0,
                         props=[("meldValue", 1)], rules=r))

    # shop
    gear = [("boat", "Lake wooden boat", "A wooden boat: fish further out on the lake."),
            ("motor-boat", "Lake motor boat", "A motor boat: reach the best spots of the lake."),
            ("copolymer-line", "Copolymer fishing line", "A sturdy line for everyday fishing."),
            ("fluorocarbon-line", "Fluorocarbon fishing line", "An almost invisible line for shy fish."),
            ("braid-line", "Braided fishing line", "A braided line that holds the big ones."),
            ("titanium-rod", "Titanium fishing rod", "A rod that does not break.")]
    for code, label, desc in gear:
        out.append(asset(code, label, "shop", 1, 1, description=desc, xp=1))
    facility_costs = {
        "mine": [(250, 0, 0, 0, 1), (310, 50, 25, 5, 2), (390, 70, 40, 10, 3), (480, 90, 60, 20, 4),
                 (590, 120, 80, 30, 5), (720, 160, 110, 50, 6), (880, 210, 160, 80, 7)],
        "factory": [(800, 0, 0, 0, 1), (980, 100, 50, 20, 2), (1200, 130, 70, 30, 13),
                    (1460, 170, 100, 50, 4), (1780, 220, 140, 80, 5), (2160, 290, 200, 120, 6),
                    (2620, 380, 280, 180, 7)],
        "research-centre": [(220,) * 4 + (1,), (340,) * 4 + (1,), (560,) * 4 + (1,), (690,) * 4 + (1,),
                            (810,) * 4 + (1,), (1330,) * 4 + (1,), (2000,) * 4 + (1,)],
    }
    facility_labels = {"mine": ["Sat's Mine", "Shallow Mine", "Deep Mine", "Iron Vein", "Mother Lode",
                                "Grand Excavation", "Core Driller"],
                       "factory": ["Tinker Shed", "Workshop", "Assembly Hall", "Foundry", "Shipyard",
                                   "Dry Dock", "Grand Shipyard"],
                       "research-centre": ["Study Hut", "Laboratory", "Observatory", "Academy",
                                           "Institute", "Think Tank", "Ivory Tower"]}

    def facility(kind, level, obtained):
        fe, al, cu, ti, rate = facility_costs[kind][level - 1]
        return asset("%s-lvl-%d" % (kind, level), facility_labels[kind][level - 1], obtained, level, 2,
                     description="A level %d %s." % (level, kind.replace("-", " ")),
                     xp=5 * level, listable=0,
                     props=[("work-rate", rate)] + cost(fe, al, cu, ti))

    out.append(facility("mine", 1, "shop"))
    out.append(facility("factory", 1, "shop"))
    out.append(facility("research-centre", 1, "shop"))
    out.append(asset("vehicle-repair-item", "Boat repair", "shop", 1, 2,
                     description="Fixes the hull of a damaged boat.", listable=0,
                     props=[("work-difficulty", 1), ("cost-of-full-repair", 5000)]))
    for code, label in [("armor-piercing-ammo-50", "Anti armor ammo x 50"),
                        ("armor-piercing-ammo-100", "Anti armor ammo x 100"),
                        ("anti-infantry-ammo-100", "Anti infantry ammo x 100"),
                        ("anti-infantry-ammo-50", "Anti infantry ammo x 50")]:
        out.append(asset(code, label, "shop", 1, 2, description="A pack of cannon ammunition.",
                         volume=0.01))
    metal_words = {"FE": "Iron", "CU": "Copper", "AL": "Aluminium", "TI": "Titanium"}
    for metal in ["FE", "CU", "AL", "TI"]:
        for n in (100, 250, 500):
            out.append(asset("%s_%d" % (metal, n), "%s x %d" % (metal_words[metal], n), "shop", 1, 0,
                             description="A pack of %d units of %s." % (n, metal_words[metal].lower()),
                             volume=0.01, listable=0))

    for kind in ("mine", "factory", "research-centre"):
        for level in range(2, 8):
            out.append(facility(kind, level, "upgrade"))

    # factory
    out.append(asset("fishing-boat", "Fishing boat", "factory", 2, 2,
                     description="A sea-going boat with a hold for the catch. Opens the sea map.",
                     xp=10, listable=0,
                     props=[("inventory-capacity", 20)] + cost(500, 50, 50, 50) + [("work-difficulty", 100)]))
    cannon_labels = ["Pop Gun", "Peek-a-Boom", "Barnacle Buster", "Hull Knocker", "Thunder Clap",
                     "Sea Splitter", "Kraken Tamer"]
    for l in range(1, 8):
        props = [("attack", 5 * l), ("accuracy", fmt(0.3 + 0.05 * l))]
        if l >= 2:
            props.append(("required-research", "res-cannon-lvl-%d" % l))
        props += cost(35 * l, round(7.5 * l), 5 * l, 10 * (l - 3) if l > 3 else 0)
        props += [("critical-hit", fmt(0.025 * l)), ("work-difficulty", 5 * l)]
        out.append(asset("cannon-lvl-%d" % l, cannon_labels[l - 1], "factory", l, 2,
                         description="A level %d cannon for your boat." % l, xp=2 + 3 * (l - 1) if l > 1 else 2,
                         props=props))
    for code, label in [("armor-piercing-ammo", "Anti armor ammo"), ("anti-infantry-ammo", "Anti infantry ammo")]:
        out.append(asset(code, label, "factory", 1, 2, description="Cannon ammunition, made by the lot.",
                         volume=0.01, props=[("factory-lot-quantity", 50)] + cost(20, 5, 5, 0) +
                         [("work-difficulty", 5)]))
    hull_defense = [2, 3, 4, 5, 6, 8, 10]
    expansion_bonus = [1, 2, 4, 6, 8, 10, 11]
    for l in range(1, 8):
        props = [("defense-point", hull_defense[l - 1])]
        if l >= 2:
            props.append(("required-research", "res-hull-plate-lvl-%d" % l))
        props += cost(50 * l, 10 * l, 5 * l, 10 * (l - 3) if l > 3 else 0) + [("work-difficulty", 8 * l)]
        out.append(asset("hull-plate-lvl-%d" % l, "Hull plate Mk %d" % l, "factory", l, 2,
                         description="Armour that adds to the health of your boat.", xp=l, props=props))
    for l in range(1, 8):
        props = [("inventory-bonus", expansion_bonus[l - 1])]
        if l >= 2:
            props.append(("required-research", "res-exp-plate-lvl-%d" % l))
        props += cost(40 * l, 15 * l, 5 * l, 10 * (l - 3) if l > 3 else 0) + [("work-difficulty", 8 * l)]
        out.append(asset("expansion-plate-lvl-%d" % l, "Expansion plate Mk %d" % l, "factory", l, 2,
                         description="More room in the hold and two more hands on deck.", xp=l, props=props))
    for l in range(2, 8):
        props = [("speed-bonus", fmt(1 + 0.1 * (l - 1))), ("required-research", "res-engine-lvl-%d" % l)]
        props += cost(60 * l, 20 * l, 15 * l, 10 * (l - 2)) + [("work-difficulty", 10 * l)]
        out.append(asset("vehicle-engine-lvl-%d" % l, "Engine Mk %d" % l, "factory", l, 2,
                         description="A faster engine shortens every journey.", xp=l, props=props))
    for l in range(1, 8):
        props = [("inventory-bonus", l + 1), ("required-research", "res-inventory-expansion-lvl-%d" % l)]
        props += cost(50 * l, 20 * l, 10 * l, 5 * (l - 1)) + [("work-difficulty", 6 * l)]
        out.append(asset("inventory-expansion-lvl-%d" % l, "Warehouse extension Mk %d" % l, "factory", l, 2,
                         description="Adds room to the warehouse of a city. One of each kind per city.",
                         xp=l, props=props))
    out.append(asset("vehicle-engine-lvl-1", "Engine Mk 1", "default", 1, 2,
                     description="The engine every boat leaves the yard with.", listable=0))

    # research
    def research(code, label, tier, previous, scale):
        props = []
        if previous:
            props.append(("required-research", previous))
        props += cost(40 * scale, 40 * scale, 30 * scale, 20 * scale) + [("work-difficulty", 6 * scale)]
        return asset(code, label, "research", tier, 2, description="Research that unlocks better equipment.",
                     xp=tier, listable=0, props=props)

    for prefix, label in [("res-cannon", "Cannon research"), ("res-hull-plate", "Hull plate research"),
                          ("res-engine", "Engine research"), ("res-exp-plate", "Expansion plate research")]:
        for l in range(2, 8):
            prev = "%s-lvl-%d" % (prefix, l - 1) if l > 2 else ""
            out.append(research("%s-lvl-%d" % (prefix, l), "%s %d" % (label, l), l, prev, l))
    for l in range(1, 8):
        prev = "res-inventory-expansion-lvl-%d" % (l - 1) if l > 1 else ""
        out.append(research("res-inventory-expansion-lvl-%d" % l, "Warehouse research %d" % l, l, prev, l))
    out.append(research("res-fish-radar", "Fish radar", 3, "", 4))
    out.append(research("res-ship-radar", "Ship radar", 4, "res-fish-radar", 5))

    # metals
    for code, label, obtained in [("AL", "Aluminium", "mine"), ("CU", "Copper", "mine"),
                                  ("TI", "Titanium", "mine"), ("FE", "Iron", "recycle/mine")]:
        out.append(asset(code, label, obtained, 1, 2, description="%s, mined in the city of the same ore." % label,
                         img="assets/constructs/%s.png" % code.lower(), volume=0.01, xp=0,
                         props=[("work-difficulty", 1)]))

    # seeds
    seeds = [("game-stock", "Game stock", 8, ids["GameStock"]),
             ("silver-fish", "Silver fish", 8, ids["SilverFish"]),
             ("golden-fish", "Golden fish", 8, ids["GoldenFish"]),
             ("generic-fish-token", "Fish token", 1, ids["GenericFish"]),
             ("generic-token", "Token", 1, ids["Generic"])]
    seeds += [(c, l, 1, t) for c, l, t in sponsors]
    for code, label, tier, token in seeds:
        out.append(asset(code, label, "seed", tier, 3, description="A token that arrives on the chain.",
                         script="RET(0)", token=token, xp=0))
    return out


def fmt(x):
    text = ("%.3f" % x).rstrip("0").rstrip(".")
    return text


# ----------------------------------------------------------------- the others

SHOP = [
    ("boat", 1, "Lake wooden boat", 10000, 1, 1, ""), ("motor-boat", 1, "Lake motor boat", 20000, 1, 1, ""),
    ("copolymer-line", 1, "Copolymer fishing line", 3000, 1, 1, ""),
    ("fluorocarbon-line", 1, "Fluorocarbon fishing line", 6000, 1, 1, ""),
    ("braid-line", 1, "Braided fishing line", 8000, 1, 1, ""),
    ("titanium-rod", 1, "Titanium fishing rod", 12000, 1, 1, ""),
    ("fishing-boat", 1, "Fishing boat", 500000, 1, 1, "500 FE"),
    ("armor-piercing-ammo-50", 2, "Anti armor ammo x 50", 12500, -1, 50, ""),
    ("anti-infantry-ammo-50", 2, "Anti infantry ammo x 50", 12500, -1, 50, ""),
    ("anti-infantry-ammo-100", 2, "Anti infantry ammo x 100", 24000, -1, 100, ""),
    ("armor-piercing-ammo-100", 2, "Anti armor ammo x 100", 24000, -1, 100, ""),
    ("FE_100", 2, "Iron x 100", 50000, -1, 100, ""), ("FE_250", 2, "Iron x 250", 125000, -1, 250, ""),
    ("FE_500", 2, "Iron x 500", 250000, -1, 500, ""),
    ("AL_100", 2, "Aluminium x 100", 20000, -1, 100, ""), ("AL_250", 2, "Aluminium x 250", 50000, -1, 250, ""),
    ("AL_500", 2, "Aluminium x 500", 100000, -1, 500, ""),
    ("CU_100", 2, "Copper x 100", 30000, -1, 100, ""), ("CU_250", 2, "Copper x 250", 75000, -1, 250, ""),
    ("CU_500", 2, "Copper x 500", 150000, -1, 500, ""),
    ("TI_100", 2, "Titanium x 100", 50000, -1, 100, ""), ("TI_250", 2, "Titanium x 250", 125000, -1, 250, ""),
    ("TI_500", 2, "Titanium x 500", 250000, -1, 500, ""),
]


def shop():
    out = []
    for code, kind, label, price, max_qt, buy_qt, alt in SHOP:
        e = {"code": code, "type": kind, "label": label, "price": price, "maxQt": max_qt,
             "marketQt": -1, "waitConfirmation": 0, "buyQuantity": buy_qt}
        if alt:
            e["alternativePrice"] = alt
        out.append(e)
    return out


def locations():
    rows = [("SAT-LAKE", "Satoshi lake", "LAKE", 0, 1, 1, ""), ("AL", "Alderon", "CITY", 1, 0, 2, "AL"),
            ("CU", "Cudworth", "CITY", 1, 0, 2, "CU"), ("FE", "Fengxiang", "CITY", 1, 0, 2, "FE"),
            ("TI", "Tijuana", "CITY", 1, 0, 2, "TI")]
    return [{"code": c, "label": l, "type": t, "isLocked": lk, "isDefault": d, "ecoSystem": e,
             "maxCapacity": 77, "ore": o} for c, l, t, lk, d, e, o in rows]


ACH = [
    ("caught-a-fish", "I'm hooked", 10, "01", "Catch a fish for the first time.",
     "Congratulations on your first catch! You're a REEL player now!"),
    ("released-a-fish", "Maybe knot", 20, "02", "Release a fish for the first time.",
     "Safely released to catch another day! Good job!"),
    ("wrote-something-in-a-chat", "Let's get together", 5, "03", "Send a message in chat.",
     "Making new friends is a big deal. Let's talk more fishing!"),
    ("listed-an-item-on-the-market-for-sale", "The Fish of Wall Street", 200, "04", "Make a listing on the Market.",
     "Well, that's some fresh news! You just made your first listing on the market. Keep up the fantastic work!"),
    ("bought-an-item-of-the-market", "The Wolf of Pond street", 200, "05", "Buy something on the Market.",
     "Your first purchase at the market! Fin-tastic!"),
    ("bought-something-in-the-shop", "Big spender", 200, "06", "Buy something in the Shop.",
     "You went shopping for the first time. Wish you tight lines with your new gear!"),
    ("caught the gold fish", "The Gold Fish", 1000, "08", "Catch a Gold Fish.",
     "Wow, you just caught a gold fish! Awesome!"),
    ("stole-the-sea-siren", "Spirit of the sea", 800, "09", "Steal the sea siren.",
     "Enchanting! You stole the sea siren. What a beautiful creature!"),
    ("built-factory", "Blob the builder", 15, "12", "Build a factory.",
     "You've built your first facility ever! That's remarkable!"),
    ("built-a-mine", "It's mine! All mine!", 55, "13", "Build a mine.",
     "Good going! One that digs is the one that rigs!"),
    ("built-research-facility", "Captain Know-It-All", 45, "15", "Build a research centre.",
     "Nice work! Prepare yourself for some great discoveries!"),
    ("sailed-boat", "A-boat that trip...", 15, "17", "Sail a fishing boat.",
     "Oh wow, you're going places! Wish you fair wind for your adventures!"),
    ("won-boat-battle", "The enemy below", 100, "19", "Win a boat battle.",
     "Epic! You have won your first battle!"),
    ("sunk-boat", "Oh, ship!", 50, "20", "Your boat has been sunk.",
     "Oh, no. You've lost a boat. But, you've got this participation badge!"),
    ("refreshed-timer", "Tick-Tock", 2, "22", "Refresh game timer.",
     "Welcome to the fishing crew! Keep calm and fish on by refreshing the timer regularly."),
    ("completed-action-in-factory", "Full metal work suit", 10, "23", "Complete assigned work in a factory.",
     "Great success! You've completed an action in your factory for the first time."),
    ("extracted-metal-from-ship-wreck", "Scrap collector", 5, "28", "Extract metal from ship wreck!",
     "This will make a fine addition to yor metal collection!"),
    ("owned-more-than-7-ships", "Miles and miles", 100, "29", "Own more than 7 ships.", "Your fleet is growing!"),
    ("account-balance-more-than-1-BCH", "Deep sea - deep pockets", 2000, "30", "Account balance more than 1 BCH",
     "You've reached another milestone! Congratulations, your wallet balance is now above 1 BCH!"),
    ("fished-top-tier-fish", "Reel legend", 1000, "31", "Catch a top tier fish.",
     "Whoa! You caught a top tier fish! Legen-wait for it-dary!"),
    ("melded-43-melds", "Fish whisperer", 3000, "32", "Meld 43 melds.",
     "Wow! You melded 43 melds already! Keep counting!"),
    ("melded-all-77-melds", "The Codfather", 5000, "33", "Meld all 77 melds.",
     "You made it! You melded all 77 melds!"),
    ("got-money-in-wallet", "Ka-Ching!", 100, "34", "First coins in your wallet.", "Your wallet is no longer empty!"),
]
STEM_EXCEPTIONS = {"caught the gold fish": "08-caught-the-gold-fish", "sailed-boat": "17-sailed-a-ship",
                   "won-boat-battle": "19-won-ship-battle", "sunk-boat": "20-sunk-ship",
                   "caught-a-fish": "01-fished-a-fish"}


def achievements():
    out = []
    for code, label, xp, no, desc, msg in ACH:
        stem = STEM_EXCEPTIONS.get(code, "%s-%s" % (no, code)).lower()
        # Badges that mark a loss or a chore do not raise the catch chances.
        bumper = 0 if code in ("sunk-boat", "refreshed-timer") else 1
        out.append({"code": code, "label": label, "description": desc, "rndBumper": bumper,
                    "imgActive": "assets/achievement/%s.png" % stem,
                    "imgNa": "assets/achievement/%s-na.png" % stem,
                    "xpValue": xp, "message": msg, "rndScript": "MOD(1024)"})
    return out


# --------------------------------------------------------------------- output

KEYWORDS = {"EQ", "GT", "LT", "MOD", "RNG", "TGT", "TLT", "TIER_GT", "TIER_LT", "ECO", "HAS", "NHAS",
            "HANY", "HNON", "RET", "EXC"}


def check_script(script, codes):
    """The rules of the event-script compiler, so that no catalogue script is rejected."""
    for line in script.split(";"):
        line = line.strip()
        assert line, "empty line in " + script
        for stmt in line.split(" "):
            m = re.fullmatch(r"([A-Z_]+)\(([^() ]*)\)", stmt)
            assert m and m.group(1) in KEYWORDS, stmt
            op, arg = m.groups()
            if op in ("HAS", "NHAS", "HANY", "HNON"):
                assert all(c in codes for c in arg.split(",")), stmt
            elif op == "RNG":
                x, y = (int(v) for v in arg.split(","))
                assert x <= y
            else:
                n = int(arg)
                assert op != "MOD" or n > 0, stmt


def check(assets):
    codes = [a["code"] for a in assets]
    assert len(codes) == 261 and len(set(codes)) == 261, len(codes)
    melds = [a for a in assets if a["obtained"] == "meld"]
    assert len(melds) == 77
    rules = [r for a in melds for r in a["rules"]]
    assert len(rules) == TOTAL_RULES, len(rules)
    bgm = {a["code"] for a in assets if a["obtained"] == "bgm"}
    assert all(r["code"] in bgm and 1 <= r["qt"] <= 77 for r in rules)
    assert all(1 <= len(a["rules"]) <= 9 for a in melds)
    assert any(r["qt"] == 77 for r in rules)
    assert all(len(c.encode()) <= 32 for c in codes)
    for a in assets:
        if a["rndScript"]:
            check_script(a["rndScript"], set(codes))
    shop_codes = {row[0] for row in SHOP}
    assert shop_codes <= set(codes)


def write(name, doc):
    text = json.dumps(doc, indent=1, ensure_ascii=False) + "\n"
    with open(os.path.join(OUT, name), "w") as f:
        f.write(text)
    return text


def main():
    ids, sponsors = deployment()
    assets = asset_types(ids, sponsors)
    check(assets)
    texts = [
        ("kConstructsJson", write("asset_types.json", assets)),
        ("kShopJson", write("shop_catalog.json", shop())),
        ("kInvJson", write("inventory_locations.json", locations())),
        ("kAchJson", write("achievement_types.json", achievements())),
    ]
    cpp = ["// Generated by tools/catalogue/make_catalogue.py from the .json files beside",
           "// this one; do not edit by hand.",
           "#include \"tdb/catalogue/builtin_catalogues.h\"", "",
           "namespace tlk::tdb::catalogue {", ""]
    for name, text in texts:
        assert ")tlkjson\"" not in text
        cpp.append("const std::string_view %s = R\"tlkjson(%s)tlkjson\";" % (name, text))
        cpp.append("")
    cpp.append("}  // namespace tlk::tdb::catalogue")
    with open(os.path.join(OUT, "builtin_catalogues.cpp"), "w") as f:
        f.write("\n".join(cpp) + "\n")
    print("asset types:", len(assets))


if __name__ == "__main__":
    sys.exit(main())
