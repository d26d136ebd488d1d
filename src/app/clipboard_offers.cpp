#include "app/clipboard_offers.hpp"

#include <memory>

namespace quorvel {

nlohmann::ordered_json clipboard_offers_payload(std::optional<std::vector<std::string>> const& offers)
{
    nlohmann::ordered_json payload;
    payload["offers"] = offers ? nlohmann::ordered_json(*offers) : nlohmann::ordered_json(nullptr);
    return payload;
}

void announce_clipboard_offers(AppHandle& app)
{
    std::weak_ptr<AppHandle> held = app.weak_from_this();
    app.clipboard()->read_targets([held](std::optional<std::vector<std::string>> offers) {
        if (auto app = held.lock())
            app->emit(CLIPBOARD_OFFERS_EVENT, clipboard_offers_payload(offers));
    });
}

void watch_clipboard_offers(AppHandle& app)
{
    std::weak_ptr<AppHandle> held = app.weak_from_this();
    app.clipboard()->watch_owner([held] {
        auto app = held.lock();
        if (!app)
            return;
        // What the page knew is stale from now on; a paste before the new offers arrive reads as before.
        app->emit(CLIPBOARD_OFFERS_EVENT, clipboard_offers_payload(std::nullopt));
        announce_clipboard_offers(*app);
    });
}

}
