/*
 * Holds the process's one peer-network layer behind a mutex and turns its status summary into
 * JSON.
 */
#include "p2p/api_layer.h"

#include <mutex>

namespace tlk::p2p {

namespace {
std::mutex& layerMutex() {
    static std::mutex mu;
    return mu;
}
std::shared_ptr<ApiLayer>& layerSlot() {
    // Allocated and never freed, so threads still running while the process exits find the slot
    // intact.
    static std::shared_ptr<ApiLayer>& layer = *new std::shared_ptr<ApiLayer>();
    return layer;
}
}  // namespace

std::shared_ptr<ApiLayer> CurrentApiLayer() {
    std::lock_guard lock(layerMutex());
    return layerSlot();
}

void setApiLayer(std::shared_ptr<ApiLayer> layer) {
    std::lock_guard lock(layerMutex());
    layerSlot() = std::move(layer);
}

NetworkP2pInfo CollectInfo() {
    // The copied pointer keeps the layer alive during the call, and the mutex is already released,
    // so a slow summary does not block setApiLayer.
    auto layer = CurrentApiLayer();
    if (!layer) {
        NetworkP2pInfo offline;
        offline.status = "OFFLINE";
        return offline;
    }
    return layer->CollectInfo();
}

nlohmann::ordered_json toJson(const NetworkP2pInfo& n) {
    nlohmann::ordered_json j;
    j["status"] = n.status;
    j["noOfConnectedPeers"] = n.noOfConnectedPeers;
    j["hostID"] = n.hostID;
    // An empty list is written as null, as the frontend has always read it.
    if (n.listenAddresses.empty())
        j["listenAddresses"] = nullptr;
    else
        j["listenAddresses"] = n.listenAddresses;
    return j;
}

}  // namespace tlk::p2p
