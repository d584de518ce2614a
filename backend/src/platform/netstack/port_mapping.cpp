/*
 * Opens a TCP port on the local gateway by UPnP or NAT-PMP and keeps it open. One worker thread
 * waits on the due queue; each item makes State::attempt ask the gateways, record the outcome, arm
 * a timer and tell the listener. The timer only queues the next item, so slow gateway calls stay
 * out of its callback. mu guards the mapping, its holder, the count and the timer id, and is
 * released before a gateway or the listener is called. On destruction the worker ends first, then
 * the timer is cancelled, then the mapping is removed.
 */
#include "platform/netstack/port_mapping.h"

#include "base/bounded_queue.h"
#include "log/log.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>
#include <natpmp.h>

#include <arpa/inet.h>
#include <sys/select.h>

#include <cstring>
#include <future>
#include <mutex>
#include <thread>

namespace tlk::netstack {
namespace {

// A gateway that sits behind another NAT reports a private address. A port opened there could not
// be reached from the internet, so that counts as a failure.
Result<IpAddress> publicExternal(std::string_view text) {
    auto a = IpAddress::parse(text);
    if (!a) return fail("the gateway reports the malformed external address \"" + std::string(text) + "\"");
    if (!isPublicAddress(*a)) return fail("the gateway reports the external address " + a->toString() + ", not a public one");
    return *a;
}

// ---- UPnP ----

// What a mapping request learnt of the gateway, for its renewal and removal.
struct UpnpTarget {
    std::string controlUrl;
    std::string serviceType;
    std::string lanAddress;
};

// The miniupnpc calls block, so each request runs through bounded() on a thread of its own.
// target_ keeps what the last successful map() learnt, because unmap() needs the same control
// address and service type.
class UpnpGateway final : public NatGateway {
public:
    explicit UpnpGateway(UpnpOptions o) : opts_(std::move(o)) {}
    ~UpnpGateway() override {
        // The late calls use only their own copies and never take mu_, so joining them under the
        // lock cannot deadlock. Destruction lasts until they have ended.
        std::lock_guard lock(mu_);
        stragglers_.clear();  // joins calls still running
    }
    std::string_view name() const override { return "UPnP"; }

    Result<PortMapping> map(uint16_t internalPort, std::chrono::seconds lease) override {
        const auto timeoutMs = static_cast<int>(opts_.timeout.count());
        // Everything is captured by value: after a time-out the call runs on while this function
        // has already returned.
        auto r = bounded([url = opts_.descriptionUrl, timeoutMs, internalPort, lease]() {
            return mapOnce(url, timeoutMs, internalPort, lease);
        });
        if (!r) return std::unexpected(r.error());
        std::lock_guard lock(mu_);
        target_ = r->first;
        return r->second;
    }

    Status unmap(uint16_t, const PortMapping& m) override {
        // Copied out so that the lock is not held during the network call. The internal port is
        // ignored, as UPnP names a mapping by its external port and protocol.
        std::optional<UpnpTarget> t;
        {
            std::lock_guard lock(mu_);
            t = target_;
        }
        if (!t) return fail("no UPnP mapping is held");
        auto r = bounded([t = *t, port = std::to_string(m.externalPort)]() -> Result<int> {
            const int rc = UPNP_DeletePortMapping(t.controlUrl.c_str(), t.serviceType.c_str(), port.c_str(), "TCP", nullptr);
            if (rc != UPNPCOMMAND_SUCCESS) return fail("the gateway refused to remove the mapping (" + std::string(strupnperror(rc)) + ")");
            return 0;
        });
        if (!r) return std::unexpected(r.error());
        return Status{};
    }

private:
    static Result<std::pair<UpnpTarget, PortMapping>> mapOnce(const std::string& url, int timeoutMs, uint16_t internalPort,
                                                               std::chrono::seconds lease) {
        UPNPUrls urls{};
        IGDdatas data{};
        char lan[64] = {};
        int found = 0;
        // An empty address means searching the local network; a given one goes straight to that
        // gateway's description and skips the search.
        if (url.empty()) {
            int error = 0;
            UPNPDev* devices = upnpDiscover(timeoutMs, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error);
            if (!devices) return fail("no UPnP gateway answered");
            found = UPNP_GetValidIGD(devices, &urls, &data, lan, sizeof lan);
            freeUPNPDevlist(devices);
        } else {
            found = UPNP_GetIGDFromUrl(url.c_str(), &urls, &data, lan, sizeof lan);
        }
        // Other values include gateways that the library finds but does not see as connected; the
        // requests below settle whether they are of use.
        if (found == 0) return fail("no UPnP gateway found");
        // urls itself is on the stack; this frees the strings the library allocated inside it on
        // each return from here on.
        std::unique_ptr<UPNPUrls, void (*)(UPNPUrls*)> owner(&urls, FreeUPNPUrls);
        if (!urls.controlURL || !*urls.controlURL) return fail("the UPnP gateway names no control address");
        UpnpTarget t{urls.controlURL, data.first.servicetype, lan};
        const std::string port = std::to_string(internalPort);
        const std::string leaseText = std::to_string(lease.count());
        // The port is passed twice, as external and as internal port. The null remote host admits
        // any sender, and the lease goes as text in seconds, so one hour is "3600".
        int rc = UPNP_AddPortMapping(t.controlUrl.c_str(), t.serviceType.c_str(), port.c_str(), port.c_str(),
                                     t.lanAddress.c_str(), "tidelurker", "TCP", nullptr, leaseText.c_str());
        if (rc != UPNPCOMMAND_SUCCESS)
            return fail("the UPnP gateway refused the mapping (" + std::string(strupnperror(rc)) + ")");
        char external[40] = {};
        rc = UPNP_GetExternalIPAddress(t.controlUrl.c_str(), t.serviceType.c_str(), external);
        auto ip = rc == UPNPCOMMAND_SUCCESS ? publicExternal(external) : fail("the UPnP gateway does not tell its external address");
        // The mapping already exists at this point, so it is taken back before the error is
        // returned.
        if (!ip) {
            UPNP_DeletePortMapping(t.controlUrl.c_str(), t.serviceType.c_str(), port.c_str(), "TCP", nullptr);
            return std::unexpected(ip.error());
        }
        // The UPnP call returns no granted lease, so the requested one is reported and the renewal
        // is timed by it.
        return std::pair{t, PortMapping{*ip, internalPort, lease}};
    }

    // Runs fn in a thread of its own and waits for it at most the time-out;
    // a call that runs late finishes unwatched.
    template <class F>
    auto bounded(F fn) -> decltype(fn()) {
        std::packaged_task<decltype(fn())()> task(std::move(fn));
        auto result = task.get_future();
        std::jthread t(std::move(task));
        // The destructor of a jthread joins, which would wait out the slow call and defeat the
        // time-out, so the thread is moved to stragglers_ instead. When the result is ready, the
        // join at the end of this function is short.
        if (result.wait_for(opts_.timeout) != std::future_status::ready) {
            std::lock_guard lock(mu_);
            stragglers_.push_back(std::move(t));
            return fail("the UPnP gateway did not answer within " + std::to_string(opts_.timeout.count()) + " ms");
        }
        return result.get();
    }

    const UpnpOptions opts_;
    std::mutex mu_;
    std::optional<UpnpTarget> target_;
    std::vector<std::jthread> stragglers_;
};

// ---- NAT-PMP ----

class NatPmpGateway final : public NatGateway {
public:
    explicit NatPmpGateway(NatPmpOptions o) : opts_(std::move(o)) {}
    std::string_view name() const override { return "NAT-PMP"; }

    Result<PortMapping> map(uint16_t internalPort, std::chrono::seconds lease) override {
        return request(internalPort, static_cast<uint32_t>(lease.count()));
    }

    Status unmap(uint16_t internalPort, const PortMapping&) override {
        // NAT-PMP names a mapping by its internal port and protocol, so the mapping passed in is
        // not needed.
        auto r = request(internalPort, 0);
        if (!r) return std::unexpected(r.error());
        return Status{};
    }

private:
    // A mapping request (lifetime 0 removes it) after asking the public
    // address, all within the time-out.
    Result<PortMapping> request(uint16_t port, uint32_t lifetime) {
        natpmp_t nat{};
        in_addr_t gw = 0;
        if (opts_.gateway) {
            if (!opts_.gateway->isV4()) return fail("NAT-PMP speaks to IPv4 gateways only");
            // The IPv4 address lies in the four bytes from offset 12 and is copied as it is,
            // because gw is in network byte order too.
            std::memcpy(&gw, opts_.gateway->bytes.data() + 12, 4);
        }
        if (int rc = initnatpmp(&nat, opts_.gateway ? 1 : 0, gw); rc < 0)
            return fail("NAT-PMP could not start (" + std::to_string(rc) + ")");
        std::unique_ptr<natpmp_t, int (*)(natpmp_t*)> owner(&nat, closenatpmp);
        // One deadline covers both exchanges: if the address takes 2 of 3 seconds, 1 is left for
        // the mapping.
        const auto until = std::chrono::steady_clock::now() + opts_.timeout;
        IpAddress external;
        // Asking for the address first means that an unsuitable one ends the request before there
        // is a mapping to undo. A removal skips this and leaves external at its default, which
        // unmap() does not read.
        if (lifetime) {
            if (sendpublicaddressrequest(&nat) < 0) return fail("NAT-PMP could not send its request");
            auto r = await(nat, until);
            if (!r) return std::unexpected(r.error());
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &r->pnu.publicaddress.addr, text, sizeof text);
            auto ip = publicExternal(text);
            if (!ip) return std::unexpected(ip.error());
            external = *ip;
        }
        if (sendnewportmappingrequest(&nat, NATPMP_PROTOCOL_TCP, port, port, lifetime) < 0)
            return fail("NAT-PMP could not send its request");
        auto r = await(nat, until);
        if (!r) return std::unexpected(r.error());
        // The gateway may grant another external port or another lifetime than was asked for, so
        // both are taken from its answer.
        return PortMapping{external, r->pnu.newportmapping.mappedpublicport,
                           std::chrono::seconds(r->pnu.newportmapping.lifetime)};
    }

    // Waits for one answer while the library repeats the request as needed. Each round sleeps
    // until the next repeat is due or the deadline comes, whichever is sooner: with 3 s left and a
    // repeat due in 250 ms it sleeps 250 ms.
    static Result<natpmpresp_t> await(natpmp_t& nat, std::chrono::steady_clock::time_point until) {
        natpmpresp_t resp{};
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return fail("the NAT-PMP gateway did not answer in time");
            timeval tv{};
            getnatpmprequesttimeout(&nat, &tv);
            const auto retry = std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec);
            // A repeat that is already overdue gives a negative time, which select would reject,
            // so it is raised to zero.
            const auto wait = std::min<std::chrono::microseconds>(left, std::max<std::chrono::microseconds>(retry, {}));
            // 1,250,000 microseconds become 1 s and 250,000 microseconds, as tv_usec must stay
            // below a million.
            tv.tv_sec = static_cast<time_t>(wait.count() / 1'000'000);
            tv.tv_usec = static_cast<suseconds_t>(wait.count() % 1'000'000);
            fd_set fds;
            FD_ZERO(&fds);
            FD_SET(nat.s, &fds);
            // The result is not needed: the read below handles an answer that has come as well as
            // a time-out, when it sends the request again and returns NATPMP_TRYAGAIN.
            select(nat.s + 1, &fds, nullptr, nullptr, &tv);
            const int rc = readnatpmpresponseorretry(&nat, &resp);
            if (rc == NATPMP_TRYAGAIN) continue;
            if (rc < 0) return fail("the NAT-PMP gateway refused (" + std::to_string(rc) + ")");
            return resp;
        }
    }

    const NatPmpOptions opts_;
};

}  // namespace

std::unique_ptr<NatGateway> makeUpnpGateway(UpnpOptions options) { return std::make_unique<UpnpGateway>(std::move(options)); }

std::unique_ptr<NatGateway> makeNatPmpGateway(NatPmpOptions options) {
    return std::make_unique<NatPmpGateway>(std::move(options));
}

// The order matters: an attempt with no holder asks the gateways one after another and stops at
// the first that succeeds, so UPnP comes first.
std::vector<std::unique_ptr<NatGateway>> localGateways() {
    std::vector<std::unique_ptr<NatGateway>> out;
    out.push_back(makeUpnpGateway());
    out.push_back(makeNatPmpGateway());
    return out;
}

// ---- the mapper ----

struct PortMapper::State {
    State(std::vector<std::unique_ptr<NatGateway>> g, std::shared_ptr<Timers> t, Options o, Listener l)
        : gateways(std::move(g)), timers(std::move(t)), opts(o), listener(std::move(l)), due(4) {}

    std::vector<std::unique_ptr<NatGateway>> gateways;
    std::shared_ptr<Timers> timers;
    const Options opts;
    const Listener listener;
    // Wake-ups for the worker; the number in an item is ignored, only its arrival counts.
    BoundedQueue<int> due;
    mutable std::mutex mu;
    std::optional<PortMapping> current;
    NatGateway* holder = nullptr;  // the gateway that holds the mapping
    std::size_t attempts = 0;
    TimerId renewal = 0;
    std::jthread worker;
    // Handed to the timer callback, so that a pending renewal does not keep this object alive.
    std::weak_ptr<State> self;

    // Renews through the gateway that holds the mapping, else tries each.
    void attempt() {
        NatGateway* held;
        {
            std::lock_guard lock(mu);
            held = holder;
        }
        std::optional<PortMapping> got;
        NatGateway* by = nullptr;
        for (auto& g : gateways) {
            // While one gateway holds the mapping the others are left alone; a second mapping
            // elsewhere would not be remembered, and remove() could not take it back.
            if (held && g.get() != held) continue;
            auto m = g->map(opts.port, opts.lease);
            if (m) {
                got = *m;
                by = g.get();
                break;
            }
            log::Warn("Port mapping through", g->name(), "failed:", m.error().message());
        }
        if (!got && held) {
            // The gateway that held it no longer does: start over next time.
            std::lock_guard lock(mu);
            holder = nullptr;
        }
        if (got) log::Info("Port", opts.port, "is mapped through", by->name(), "to", got->external.toString(), "port", got->externalPort);
        {
            std::lock_guard lock(mu);
            // A failed attempt clears the mapping as well, so mapping() returns nothing until a
            // later attempt succeeds.
            current = got;
            if (got) holder = by;
            ++attempts;
            // Renew at half the lease the gateway granted; retry a failure
            // after a whole lease.
            const auto lease = got && got->lease.count() > 0 ? got->lease / 2 : opts.lease;
            // A granted lease of 3,600 s is renewed after 1,800 s; one of 1 s halves to 0 and is
            // raised to 1 s, so the worker does not spin. The id is stored under mu, where the
            // destructor reads it.
            renewal = timers->after(std::chrono::duration_cast<Timers::Duration>(std::max(lease, std::chrono::seconds(1))),
                                    [weak = self] {
                                        if (auto st = weak.lock()) st->due.tryPut(1);
                                    });
        }
        // Runs on the worker thread after each attempt, renewals included, with an empty value on
        // failure. The lock is free, so the listener may call mapping(). It must not destroy the
        // PortMapper, whose destructor joins this very thread.
        if (listener) listener(got);
    }

    // Takes the mapping out under the lock and calls the gateway without it. If the last attempt
    // failed, current is empty and no gateway is asked.
    void remove() {
        std::optional<PortMapping> m;
        NatGateway* g;
        {
            std::lock_guard lock(mu);
            m = current;
            g = holder;
            current.reset();
        }
        if (!m || !g) return;
        if (auto r = g->unmap(opts.port, *m); !r)
            log::Warn("Removing the port mapping through", g->name(), "failed:", r.error().message());
    }
};

PortMapper::PortMapper(std::vector<std::unique_ptr<NatGateway>> gateways, std::shared_ptr<Timers> timers, Options options,
                       Listener listener)
    : state_(std::make_shared<State>(std::move(gateways), std::move(timers), options, std::move(listener))) {
    // Can be set only once the shared_ptr exists, and must be set before the worker starts, since
    // attempt() copies it into the timer callback.
    state_->self = state_;
    // Makes the first attempt run at once instead of after a timer.
    state_->due.tryPut(1);
    // The worker takes a raw pointer because it is itself a member of the state; a shared_ptr here
    // would form a cycle and the state would never be freed. The destructor joins the worker while
    // the state still exists.
    state_->worker = std::jthread([st = state_.get()](std::stop_token stop) {
        while (!stop.stop_requested())
            if (st->due.takeFor(std::chrono::milliseconds(200), stop)) st->attempt();
    });
}

PortMapper::~PortMapper() {
    // Assigning an empty jthread asks the worker to stop and joins it, waiting for an attempt in
    // progress. This has to come first: afterwards no attempt can arm another timer or make a
    // mapping behind the steps below.
    state_->worker = {};
    {
        std::lock_guard lock(state_->mu);
        state_->timers->cancel(state_->renewal);
    }
    state_->remove();
}

std::optional<PortMapping> PortMapper::mapping() const {
    std::lock_guard lock(state_->mu);
    return state_->current;
}

// Counts failed attempts and renewals as well as the first success.
std::size_t PortMapper::attempts() const {
    std::lock_guard lock(state_->mu);
    return state_->attempts;
}

}  // namespace tlk::netstack
