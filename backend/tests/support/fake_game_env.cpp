/*
 * Plays the game environment from maps in memory, all guarded by mu_. A unit of work from Begin
 * copies configuration and inventory, changes the copies, and puts them back together with its
 * queued events on Commit; dropping it throws the copies away. TxLock admits one unit at a time,
 * and the direct MoveToInventory takes it as well. The order is TxLock first, then mu_. Helpers
 * ending in Locked expect mu_ to be held already, while the other methods take it themselves and
 * must be called without it.
 */
#include "support/fake_game_env.h"

#include <chrono>
#include <thread>
#include <utility>

namespace tlk::test {

using game::AssetTypeInfo;
using game::LocationInfo;
using game::MetalLine;

namespace {

// The facility levels of the built-in catalogue: FE, AL, CU, TI; work-rate.
struct LevelRow {
    int64_t fe, al, cu, ti, rate;
};
// Row 0 is level 1, so level 2 costs 310, 50, 25 and 5 of the four metals and works at rate 2.
constexpr LevelRow kMine[7] = {{250, 0, 0, 0, 1},     {310, 50, 25, 5, 2},   {390, 70, 40, 10, 3},
                               {480, 90, 60, 20, 4},  {590, 120, 80, 30, 5}, {720, 160, 110, 50, 6},
                               {880, 210, 160, 80, 7}};
constexpr LevelRow kFactory[7] = {{800, 0, 0, 0, 1},       {980, 100, 50, 20, 2},   {1200, 130, 70, 30, 13},
                                  {1460, 170, 100, 50, 4}, {1780, 220, 140, 80, 5}, {2160, 290, 200, 120, 6},
                                  {2620, 380, 280, 180, 7}};
// One amount per level, charged for each of the four metals alike; the constructor sets the
// work-rate to 1 for every level.
constexpr int64_t kResearch[7] = {220, 340, 560, 690, 810, 1330, 2000};

AssetTypeInfo asset(std::string code, int64_t tier, std::string obtained, std::map<std::string, std::string> props,
                    double volume = 1) {
    AssetTypeInfo a;
    // Shared by all environments in the process, so the same code gets a different id in each of
    // them. Tests should look assets up by code and not expect fixed ids.
    static int32_t nextId = 1;
    a.ID = nextId++;
    a.Code = code;
    a.Label = "Label of " + code;
    a.Image = "images/" + code + ".png";
    a.Description = "About " + code;
    a.Obtained = std::move(obtained);
    a.Tier = tier;
    a.Volume = volume;
    a.Properties = std::move(props);
    return a;
}

// A zero amount gets no key at all: 250, 0, 0, 0 yields only upgrade-fe. Readers must take a
// missing key as no cost.
std::map<std::string, std::string> costProps(int64_t fe, int64_t al, int64_t cu, int64_t ti) {
    std::map<std::string, std::string> p;
    if (fe) p["upgrade-fe"] = std::to_string(fe);
    if (al) p["upgrade-al"] = std::to_string(al);
    if (cu) p["upgrade-cu"] = std::to_string(cu);
    if (ti) p["upgrade-ti"] = std::to_string(ti);
    return p;
}

}  // namespace

// Transactions are serialised like the database layer's. A second one on the
// thread that holds one would wait forever there; here it fails at once.
class TxLock {
public:
    // Waits while another thread holds the lock, but reports an error when the calling thread is
    // the holder, since locking a std::mutex twice on one thread is undefined.
    static Result<TxLock> acquire() {
        // Reading the owner without the mutex is enough here: only this thread ever stores its own
        // id, so a match cannot come from a change made elsewhere.
        if (owner().load() == std::this_thread::get_id()) return fail("a transaction is already open on this thread");
        mutex().lock();
        owner().store(std::this_thread::get_id());
        return TxLock(true);
    }
    // The source gives up its claim, so the temporaries passed on the way from acquire into a
    // FakeGameTx unlock nothing when they die.
    TxLock(TxLock&& o) noexcept : held_(std::exchange(o.held_, false)) {}
    TxLock& operator=(TxLock&&) = delete;
    ~TxLock() { release(); }
    void release() {
        // Makes release harmless to repeat: Commit calls it early and the destructor then finds
        // nothing to do.
        if (!std::exchange(held_, false)) return;
        // Cleared while the mutex is still held. After the unlock, this store could wipe out the
        // id of the next holder. The unlock must also run on the thread that acquired, so a unit
        // of work has to end on the thread that began it.
        owner().store(std::thread::id());
        mutex().unlock();
    }

private:
    explicit TxLock(bool held) : held_(held) {}
    // A function-local static gives the whole process one mutex, so units of two separate
    // environments also exclude each other.
    static std::mutex& mutex() {
        static std::mutex mu;
        return mu;
    }
    // Starts as a default thread id, which matches no running thread.
    static std::atomic<std::thread::id>& owner() {
        static std::atomic<std::thread::id> id;
        return id;
    }
    bool held_;
};

// A unit of work on private copies. Nothing it changes shows in the environment before Commit, so
// a rollback is simply its destruction.
class FakeGameTx final : public game::GameTx {
public:
    FakeGameTx(FakeGameEnv& env, TxLock lock) : env_(env), lock_(std::move(lock)) {
        // The TxLock already keeps other units out; mu_ is needed as well because the
        // environment's direct setters write these maps without the TxLock.
        std::lock_guard g(env_.mu_);
        config_ = env_.config_;
        inventory_ = env_.inventory_;
    }
    Status SetConfiguration(const std::string& name, const std::string& value) override {
        config_[name] = value;
        return {};
    }
    Status RemoveConfiguration(const std::string& name) override {
        config_.erase(name);
        return {};
    }
    Status MoveToInventory(const std::string& location, const std::vector<MetalLine>& lines) override {
        // The inventory here is the private copy, but moveLocked also reads the environment's
        // capacities and assets.
        std::lock_guard g(env_.mu_);
        auto ok = env_.moveLocked(inventory_, location, lines);
        // Queued, not sent: the entry reaches the environment only on Commit. It names the first
        // line of the move, so 5 FE with 2 AL queues FE:5.
        if (ok && !lines.empty()) events_.push_back(lines.front().Code + ":" + std::to_string(lines.front().Quantity));
        return ok;
    }
    Status DropItem(const std::string& location, const std::string& code, int64_t quantity) override {
        // An item never held is created here as 0, so it is refused by the same comparison as one
        // held in too small a quantity.
        auto& held = inventory_[{location, code}];
        if (held < quantity) return fail("not enough " + code + " at " + location);
        held -= quantity;
        return {};
    }
    Result<LocationInfo> AddVehicleLocation(int64_t) override {
        return fail("boat locations are not kept by this fake");
    }
    Status RemoveAllInventory(const std::string&) override { return fail("boat holds are not kept by this fake"); }
    Status MoveToInventoryOverAllocated(const std::string&, const std::vector<MetalLine>&) override {
        return fail("boat holds are not kept by this fake");
    }
    Status DeleteVehicleLocation(const std::string& code) override {
        return fail("cannot find such inventory location:" + code);
    }
    Status Commit() override {
        // Reads and clears the flag in one step, so a single commit fails. The lock stays held
        // until the unit is dropped, and a new Begin on this thread is refused until then.
        if (env_.failNextCommit.exchange(false)) return fail("commit failed");
        {
            std::lock_guard g(env_.mu_);
            // Whole maps are replaced, not merged: a value set directly on the environment after
            // Begin is overwritten by the copy. The copies are moved out, so the unit is used up
            // afterwards.
            env_.config_ = std::move(config_);
            env_.inventory_ = std::move(inventory_);
            for (const auto& e : events_) env_.events_.push_back(e);
        }
        // Released only once the new state is in place, so the next unit starts its copies from
        // it, and without waiting for this object to be destroyed.
        lock_.release();
        return {};
    }

private:
    FakeGameEnv& env_;
    TxLock lock_;
    std::map<std::string, std::string> config_;
    std::map<std::pair<std::string, std::string>, int64_t> inventory_;
    std::vector<std::string> events_;
};


// Builds the catalogue: four cities with room for 100000 each, the metals, seven levels of each
// facility, then products and research.
FakeGameEnv::FakeGameEnv() {
    const char* cities[4][3] = {{"AL", "Alumina Bay", "AL"}, {"CU", "Copperhead", "CU"},
                                {"FE", "Ironport", "FE"},    {"TI", "Titan Reach", "TI"}};
    for (auto& c : cities) {
        locations_[c[0]] = {c[0], c[1], c[2], true};
        capacity_[c[0]] = 100000;
    }
    for (const char* metal : {"FE", "AL", "CU", "TI"}) addAsset(asset(metal, 1, "mine", {}));
    // The index runs from 0 and the level from 1, so i = 1 adds mine-lvl-2, factory-lvl-2 and
    // research-centre-lvl-2, each with tier 2.
    for (int i = 0; i < 7; ++i) {
        const std::string lvl = std::to_string(i + 1);
        auto m = costProps(kMine[i].fe, kMine[i].al, kMine[i].cu, kMine[i].ti);
        m["work-rate"] = std::to_string(kMine[i].rate);
        addAsset(asset("mine-lvl-" + lvl, i + 1, "shop", m));
        auto f = costProps(kFactory[i].fe, kFactory[i].al, kFactory[i].cu, kFactory[i].ti);
        f["work-rate"] = std::to_string(kFactory[i].rate);
        addAsset(asset("factory-lvl-" + lvl, i + 1, "shop", f));
        auto r = costProps(kResearch[i], kResearch[i], kResearch[i], kResearch[i]);
        r["work-rate"] = "1";
        addAsset(asset("research-centre-lvl-" + lvl, i + 1, "shop", r));
    }
    // Factory products and research.
    auto props = [](std::map<std::string, std::string> p, int64_t fe, int64_t al, int64_t cu, int64_t ti) {
        auto c = costProps(fe, al, cu, ti);
        // insert would keep a key already in p, but the cost keys all start with upgrade- and do
        // not collide with the work keys.
        p.insert(c.begin(), c.end());
        return p;
    };
    addAsset(asset("cannon-lvl-1", 1, "factory", props({{"work-difficulty", "2"}}, 40, 0, 0, 0)));
    addAsset(asset("anchor-lvl-1", 1, "factory",
                   props({{"work-difficulty", "3"}, {"factory-lot-quantity", "3"}}, 10, 5, 0, 0)));
    // Needs cannon-research-2, while sail-lvl-2 below has the same tier and difficulty without any
    // required research.
    addAsset(asset("cannon-lvl-2", 2, "factory",
                   props({{"work-difficulty", "4"}, {"required-research", "cannon-research-2"}}, 90, 10, 0, 0)));
    addAsset(asset("sail-lvl-2", 2, "factory", props({{"work-difficulty", "4"}}, 60, 10, 0, 0)));
    addAsset(asset("sail-lvl-3", 3, "factory", props({{"work-difficulty", "6"}}, 120, 20, 5, 0)));
    // The only built-in asset with a volume other than 1: each boat takes up 10.
    addAsset(asset("fishing-boat", 1, "shop", props({{"work-difficulty", "5"}}, 300, 0, 0, 0), 10));
    addAsset(asset("cannon-research-2", 2, "research", props({{"work-difficulty", "3"}}, 100, 100, 100, 100)));
    addAsset(asset("cannon-research-3", 3, "research",
                   props({{"work-difficulty", "6"}, {"required-research", "cannon-research-2"}}, 200, 0, 0, 0)));
    // All costs are zero, so this research carries no upgrade keys, only its difficulty.
    addAsset(asset("hull-research-1", 1, "research", props({{"work-difficulty", "1"}}, 0, 0, 0, 0)));
    addAsset(asset("vehicle-repair-item", 1, "service", {{"work-difficulty", "2"}}));
}

std::string FakeGameEnv::GetConfiguration(const std::string& name) {
    std::lock_guard g(mu_);
    auto it = config_.find(name);
    // A name that is not set cannot be told apart from one set to an empty string; GetKeys shows
    // the difference.
    return it == config_.end() ? "" : it->second;
}

std::vector<std::string> FakeGameEnv::GetKeys() {
    std::lock_guard g(mu_);
    std::vector<std::string> keys;
    for (const auto& [k, v] : config_) keys.push_back(k);
    return keys;
}

void FakeGameEnv::SetConfiguration(const std::string& name, const std::string& value) {
    std::lock_guard g(mu_);
    config_[name] = value;
}

void FakeGameEnv::RemoveConfiguration(const std::string& name) {
    std::lock_guard g(mu_);
    config_.erase(name);
}

Result<std::unique_ptr<game::GameTx>> FakeGameEnv::Begin() {
    auto lock = TxLock::acquire();
    if (!lock) return fail(lock.error());
    return std::unique_ptr<game::GameTx>(new FakeGameTx(*this, std::move(*lock)));
}

std::optional<AssetTypeInfo> FakeGameEnv::AssetType(const std::string& code) {
    std::lock_guard g(mu_);
    auto it = assets_.find(code);
    if (it == assets_.end()) return std::nullopt;
    return it->second;
}

std::vector<AssetTypeInfo> FakeGameEnv::AssetTypesObtainedBy(const std::string& obtained) {
    std::lock_guard g(mu_);
    std::vector<AssetTypeInfo> out;
    // The map is ordered by code, so the result is sorted by code whatever the order of adding.
    for (const auto& [code, a] : assets_)
        if (a.Obtained == obtained) out.push_back(a);
    return out;
}

std::optional<LocationInfo> FakeGameEnv::Location(const std::string& code) {
    std::lock_guard g(mu_);
    auto it = locations_.find(code);
    if (it == locations_.end()) return std::nullopt;
    return it->second;
}

int64_t FakeGameEnv::HeldQuantity(const std::string& location, const std::string& code) {
    return held(location, code);
}

double FakeGameEnv::volumeOfLocked(const std::string& code) const {
    auto it = assets_.find(code);
    // An unknown code counts as volume 1 per unit, the same fallback the database-backed
    // environment uses.
    return it == assets_.end() ? 1 : it->second.Volume;
}

double FakeGameEnv::usedVolumeLocked(const std::string& location) const {
    double used = 0;
    for (const auto& [key, qty] : inventory_)
        if (key.first == location) used += static_cast<double>(qty) * volumeOfLocked(key.second);
    return used;
}

bool FakeGameEnv::IsFreeCapacitySufficient(const std::string& location, double volume) {
    std::lock_guard g(mu_);
    auto cap = capacity_.find(location);
    // Filling a location exactly is allowed: with capacity 100 and 90 used, 10 fits and 11 does
    // not. A location without a capacity never has room.
    return cap != capacity_.end() && usedVolumeLocked(location) + volume <= cap->second;
}

// Works on the inventory it is given, so the environment passes its own map and a unit of work its
// copy. It adds either all lines or none.
Status FakeGameEnv::moveLocked(std::map<std::pair<std::string, std::string>, int64_t>& inventory,
                               const std::string& location, const std::vector<MetalLine>& lines) const {
    auto cap = capacity_.find(location);
    if (cap == capacity_.end()) return fail("unknown inventory location code:" + location);
    // Totalled here because usedVolumeLocked reads the environment's own inventory, which would
    // miss what an open unit has already moved.
    double used = 0;
    for (const auto& [key, qty] : inventory)
        if (key.first == location) used += static_cast<double>(qty) * volumeOfLocked(key.second);
    for (const auto& line : lines) used += static_cast<double>(line.Quantity) * volumeOfLocked(line.Code);
    // The whole batch is weighed before any line is added. With capacity 100, 80 used and lines of
    // 15 and 10 at volume 1, the total is 105 and neither line goes in.
    if (used > cap->second) return fail("not enough capacity at " + location);
    for (const auto& line : lines) inventory[{location, line.Code}] += line.Quantity;
    return {};
}

Status FakeGameEnv::MoveToInventory(const std::string& location, const std::vector<MetalLine>& lines) {
    // Keeps this write from landing between a unit's copy and its commit, which would lose it. On
    // a thread that has a unit open, the call fails at once.
    auto lock = TxLock::acquire();
    if (!lock) return fail(lock.error());
    {
        // The block ends before the events are sent, because EmitEvent takes mu_ itself.
        std::lock_guard g(mu_);
        if (auto ok = moveLocked(inventory_, location, lines); !ok) return ok;
    }
    for (const auto& line : lines) EmitEvent(line.Code, line.Quantity);
    return {};
}

void FakeGameEnv::EmitEvent(const std::string& code, int64_t quantity) {
    std::lock_guard g(mu_);
    events_.push_back(code + ":" + std::to_string(quantity));
}

Status FakeGameEnv::FireAchievement(const std::string& code) {
    std::lock_guard g(mu_);
    achievements_.push_back(code);
    return {};
}

Result<int64_t> FakeGameEnv::BestHeight() {
    // The error flag wins over any height that was set, which lets a test cut off the chain
    // without touching the height.
    if (chainError) return fail("chain client not reachable");
    return height.load();
}

void FakeGameEnv::AddSnackWorkStarted(const std::string& label, const std::string& city, const std::string& f) {
    std::lock_guard g(mu_);
    toasts_.push_back("started " + label + " " + city + " " + f);
}
void FakeGameEnv::AddSnackWorkCanceled(const std::string& label, const std::string& city, const std::string& f) {
    std::lock_guard g(mu_);
    toasts_.push_back("canceled " + label + " " + city + " " + f);
}
void FakeGameEnv::AddSnackWorkCanceledErr(const std::string& label, const std::string& city, const std::string& f,
                                          const std::string& reason) {
    std::lock_guard g(mu_);
    toasts_.push_back("canceled " + label + " " + city + " " + f + ": " + reason);
}
void FakeGameEnv::AddSnackWorkCompleted(const std::string& city, const std::string& f) {
    std::lock_guard g(mu_);
    toasts_.push_back("completed " + city + " " + f);
}
void FakeGameEnv::AddMineWorkCompleted(const std::string& city, int64_t toNext, int64_t cycle) {
    std::lock_guard g(mu_);
    toasts_.push_back("mined " + city + " " + std::to_string(toNext) + " " + std::to_string(cycle));
}

void FakeGameEnv::addAsset(AssetTypeInfo a) {
    std::lock_guard g(mu_);
    // The key is copied before the record is moved, so the lookup never uses a moved-from string.
    // An existing asset with this code is replaced.
    std::string code = a.Code;
    assets_[code] = std::move(a);
}

void FakeGameEnv::setHeld(const std::string& location, const std::string& code, int64_t quantity) {
    std::lock_guard g(mu_);
    // Overwrites the quantity with no capacity check and no event, so a test can set up even an
    // overfull location.
    inventory_[{location, code}] = quantity;
}

int64_t FakeGameEnv::held(const std::string& location, const std::string& code) {
    std::lock_guard g(mu_);
    auto it = inventory_.find({location, code});
    return it == inventory_.end() ? 0 : it->second;
}

void FakeGameEnv::setCapacity(const std::string& location, double capacity) {
    std::lock_guard g(mu_);
    // Capacities and locations are separate maps: a code given only a capacity accepts goods, yet
    // Location does not find it. Use addLocation to fill both.
    capacity_[location] = capacity;
}

void FakeGameEnv::addLocation(LocationInfo location, double capacity) {
    std::lock_guard g(mu_);
    capacity_[location.Code] = capacity;
    std::string code = location.Code;
    locations_[code] = std::move(location);
}

void FakeGameEnv::putFacility(const std::string& city, const std::string& type, int level) {
    // City AL, type mine and level 3 store mine-lvl-3 under AL_mine. The level is not checked; the
    // built-in catalogue has 1 to 7.
    SetConfiguration(city + "_" + type, type + "-lvl-" + std::to_string(level));
}

// This and the getters below return copies made under the lock, so a test may walk them while
// other threads keep adding.
std::vector<std::string> FakeGameEnv::toasts() {
    std::lock_guard g(mu_);
    return toasts_;
}
std::vector<std::string> FakeGameEnv::events() {
    std::lock_guard g(mu_);
    return events_;
}
std::vector<std::string> FakeGameEnv::achievements() {
    std::lock_guard g(mu_);
    return achievements_;
}
std::map<std::string, std::string> FakeGameEnv::config() {
    std::lock_guard g(mu_);
    return config_;
}

}  // namespace tlk::test
