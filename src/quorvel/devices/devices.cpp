#include "quorvel/devices/devices.hpp"

#include "log/logging.hpp"
#include "quorvel/auth/credential_calls.hpp"
#include "quorvel/redact/known_secrets.hpp"
#include "quorvel/auth/entry_names.hpp"
#include "quorvel/auth/session_manager.hpp"
#include "quorvel/json/parse.hpp"
#include "quorvel/text/utf8.hpp"

#include <algorithm>
#include <array>

namespace quorvel {

namespace {

constexpr std::size_t NAME_LIMIT = 80;

bool is_control(char32_t c)
{
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

constexpr std::array<char const*, 3> STORED_MEMBERS { "device_id", "credential", "name" };

// Counts, in a text that already parsed, how often each of the record's own members appears at the top level:
// the parser keeps only one of a repeated key.
class RecordMemberCounts final : public nlohmann::json_sax<nlohmann::json> {
public:
    std::array<int, STORED_MEMBERS.size()> counts {};

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, string_t const&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return ++m_depth, true; }
    bool end_object() override { return --m_depth, true; }
    bool start_array(std::size_t) override { return ++m_depth, true; }
    bool end_array() override { return --m_depth, true; }
    bool key(string_t& key) override
    {
        for (std::size_t i = 0; m_depth == 1 && i < STORED_MEMBERS.size(); ++i)
            counts[i] += key == STORED_MEMBERS[i];
        return true;
    }
    bool parse_error(std::size_t, std::string const&, nlohmann::detail::exception const&) override { return false; }

private:
    int m_depth { 0 };
};

}

std::string clean_device_name(std::string_view name)
{
    std::string kept;
    std::size_t length = 0;
    for (std::size_t offset = 0; offset < name.size(); offset += length) {
        auto c = text::decode_utf8(name, offset, length);
        if (!c) {
            // The page sends valid UTF-8; a stray sequence becomes U+FFFD rather than breaking the name.
            length = text::invalid_utf8_length(name, offset);
            kept += "\xEF\xBF\xBD";
            continue;
        }
        if (!is_control(*c))
            kept.append(name.substr(offset, length));
    }
    std::string_view trimmed = text::trim(kept, [](char32_t c) { return text::is_white_space(c); });
    std::size_t count = 0;
    std::size_t end = 0;
    for (std::size_t offset = 0; offset < trimmed.size() && count < NAME_LIMIT; offset += length, ++count) {
        text::decode_utf8(trimmed, offset, length);
        end = offset + length;
    }
    std::string cleaned(trimmed.substr(0, end));
    return cleaned.empty() ? std::string("Quorvel computer") : cleaned;
}

std::string encode_stored_device(StoredDevice const& device)
{
    nlohmann::ordered_json json;
    json["device_id"] = device.device_id;
    json["credential"] = device.credential;
    json["name"] = device.name;
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<StoredDevice> parse_stored_device(std::string_view text)
{
    // Text after the object, or one of the record's members repeated, makes it unreadable; other members are
    // ignored, repeated or not. We never write a byte-order mark, so one makes it unreadable too.
    auto parsed = json::parse(text, json::ParseOptions { .byte_order_mark = json::ByteOrderMark::Refused });
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    RecordMemberCounts members;
    if (!nlohmann::json::sax_parse(text, &members)
        || std::ranges::any_of(members.counts, [](int count) { return count > 1; }))
        return std::nullopt;
    StoredDevice device;
    std::array<std::string*, STORED_MEMBERS.size()> const fields { &device.device_id, &device.credential,
        &device.name };
    for (std::size_t i = 0; i < STORED_MEMBERS.size(); ++i) {
        auto it = parsed->find(STORED_MEMBERS[i]);
        if (it == parsed->end() || !it->is_string())
            return std::nullopt;
        *fields[i] = it->get<std::string>();
    }
    return device;
}

asio::awaitable<Result<EnsuredDevice>> ensure_device(ApiContext& api, std::string account_id, std::string name)
{
    auto registering = co_await api.device_lock.lock();
    auto key = device_key(api.base, account_id);
    auto stored_text = co_await load_credential(api, key);
    if (!stored_text)
        co_return std::unexpected(std::move(stored_text.error()));
    std::optional<StoredDevice> stored;
    if (*stored_text)
        stored = parse_stored_device(**stored_text);
    if (stored)
        remember_secret(stored->credential);

    if (stored) {
        auto listing = co_await api_send_authorized(api, "GET", "/v1/devices?limit=100", std::nullopt);
        if (!listing)
            co_return std::unexpected(std::move(listing.error()));
        if (listing->is_array()) {
            for (auto const& item : *listing) {
                if (!item.is_object())
                    continue;
                auto id = item.find("id");
                if (id != item.end() && id->is_string() && id->get_ref<std::string const&>() == stored->device_id)
                    co_return EnsuredDevice { LocalDevice { stored->device_id, stored->name, false }, *stored };
            }
        }
        log::info(DEVICES_TARGET, "Stored device is no longer registered; registering this computer again");
    }

    auto cleaned = clean_device_name(name);
    nlohmann::json const sent { { "name", cleaned } };
    auto registered = co_await api_send_authorized(api, "POST", "/v1/devices", sent);
    if (!registered)
        co_return std::unexpected(std::move(registered.error()));
    auto member = [&](char const* member_key) -> std::optional<std::string> {
        if (!registered->is_object())
            return std::nullopt;
        auto it = registered->find(member_key);
        if (it == registered->end() || !it->is_string())
            return std::nullopt;
        return it->get<std::string>();
    };
    auto id = member("id");
    auto credential = member("credential");
    if (!id || !credential || credential->empty())
        co_return fail(ErrorKind::Internal, "The API returned an unexpected device registration.");
    remember_secret(*credential);
    StoredDevice device { *id, *credential, cleaned };
    if (auto saved = co_await save_credential(api, device_key(api.base, account_id), encode_stored_device(device)); !saved)
        co_return std::unexpected(std::move(saved.error()));
    co_return EnsuredDevice { LocalDevice { device.device_id, device.name, true }, device };
}

}
