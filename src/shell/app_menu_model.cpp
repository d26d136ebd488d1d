#include "shell/app_menu_model.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <utility>

#include <fmt/format.h>

namespace quorvel::shell {

namespace {

    using Json = nlohmann::json;

    constexpr std::array<std::pair<std::string_view, PredefinedItem>, 11> PREDEFINED { {
        { "Minimize", PredefinedItem::Minimize },
        { "Maximize", PredefinedItem::Maximize },
        { "Fullscreen", PredefinedItem::Fullscreen },
        { "CloseWindow", PredefinedItem::CloseWindow },
        { "Quit", PredefinedItem::Quit },
        { "Undo", PredefinedItem::Undo },
        { "Redo", PredefinedItem::Redo },
        { "Cut", PredefinedItem::Cut },
        { "Copy", PredefinedItem::Copy },
        { "Paste", PredefinedItem::Paste },
        { "SelectAll", PredefinedItem::SelectAll },
    } };

    std::set<std::string, std::less<>> const CONTROL_NAMES { "cmdorctrl", "commandorcontrol", "ctrl", "control", "cmd", "command" };
    std::set<std::string, std::less<>> const MODIFIERS { "cmdorctrl", "commandorcontrol", "ctrl", "control", "cmd", "command",
        "shift", "alt", "option", "super", "meta" };

    std::string lower(std::string_view text)
    {
        std::string out(text);
        std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return out;
    }

    // Keeps the separators that divide two groups of items.
    void tidy_separators(std::vector<MenuNode>& items)
    {
        std::vector<MenuNode> kept;
        kept.reserve(items.size());
        for (auto& item : items) {
            bool separator = item.kind == MenuNode::Kind::Separator;
            if (separator && (kept.empty() || kept.back().kind == MenuNode::Kind::Separator))
                continue;
            kept.push_back(std::move(item));
        }
        if (!kept.empty() && kept.back().kind == MenuNode::Kind::Separator)
            kept.pop_back();
        items = std::move(kept);
    }

    std::expected<std::vector<MenuNode>, std::string> parse_entries(
        Json const& entries, std::string const& where, std::size_t depth, std::vector<std::string>& skipped);

    // One entry: a node, none when it is left out, or an error for a malformed payload.
    std::expected<std::optional<MenuNode>, std::string> parse_entry(
        Json const& entry, std::string const& where, std::size_t depth, std::vector<std::string>& skipped)
    {
        if (!entry.is_object())
            return std::unexpected(fmt::format("menu entry {} is not an object", where));
        auto kind = entry.find("kind");
        if (kind == entry.end() || !kind->is_string())
            return std::unexpected(fmt::format("menu entry {} has no `kind` text", where));
        auto const& name = kind->get_ref<std::string const&>();
        auto text = entry.find("text");
        bool has_text = text != entry.end() && text->is_string();
        auto skip = [&](std::string why) -> std::optional<MenuNode> {
            skipped.push_back(fmt::format("menu entry {} left out: {}", where, why));
            return std::nullopt;
        };

        MenuNode node;
        if (name == "separator") {
            node.kind = MenuNode::Kind::Separator;
            return node;
        }
        if (name == "item") {
            auto id = entry.find("id");
            if (id == entry.end() || !id->is_string() || id->get_ref<std::string const&>().empty())
                return skip("its `id` is not a non-empty text");
            if (!has_text)
                return skip("its `text` is not a text");
            node.kind = MenuNode::Kind::Item;
            node.id = id->get<std::string>();
            node.text = text->get<std::string>();
            // The page calls it a hint; an `accelerator` is read the same way and is never bound either.
            for (auto const* key : { "acceleratorHint", "accelerator" }) {
                auto hint = entry.find(key);
                if (hint != entry.end() && hint->is_string()) {
                    node.accelerator = parse_accelerator(hint->get_ref<std::string const&>());
                    break;
                }
            }
            return node;
        }
        if (name == "predefined") {
            auto item = entry.find("item");
            if (item == entry.end() || !item->is_string())
                return skip("its `item` is not a text");
            auto predefined = predefined_from_name(item->get_ref<std::string const&>());
            if (!predefined)
                return skip(fmt::format("unknown predefined item \"{}\"", item->get_ref<std::string const&>()));
            if (text != entry.end() && !text->is_null() && !has_text)
                return skip("its `text` is not a text");
            node.kind = MenuNode::Kind::Predefined;
            node.predefined = *predefined;
            node.text = has_text ? text->get<std::string>() : std::string(default_predefined_text(*predefined));
            return node;
        }
        if (name == "submenu") {
            auto items = entry.find("items");
            if (items == entry.end() || !items->is_array())
                return std::unexpected(fmt::format("submenu {} has no `items` list", where));
            if (depth + 1 >= MAX_MENU_DEPTH)
                return std::unexpected(fmt::format("submenu {} is nested deeper than {} levels", where, MAX_MENU_DEPTH));
            if (!has_text)
                return skip("its `text` is not a text");
            auto children = parse_entries(*items, where, depth + 1, skipped);
            if (!children)
                return std::unexpected(children.error());
            node.kind = MenuNode::Kind::Submenu;
            node.text = text->get<std::string>();
            node.children = std::move(*children);
            return node;
        }
        return skip(fmt::format("unknown kind \"{}\"", name));
    }

    std::expected<std::vector<MenuNode>, std::string> parse_entries(
        Json const& entries, std::string const& where, std::size_t depth, std::vector<std::string>& skipped)
    {
        std::vector<MenuNode> nodes;
        for (std::size_t index = 0; index < entries.size(); ++index) {
            auto place = where.empty() ? fmt::format("{}", index) : fmt::format("{}.{}", where, index);
            auto node = parse_entry(entries[index], place, depth, skipped);
            if (!node)
                return std::unexpected(node.error());
            if (*node)
                nodes.push_back(std::move(**node));
        }
        tidy_separators(nodes);
        return nodes;
    }

}

std::optional<PredefinedItem> predefined_from_name(std::string_view name)
{
    for (auto const& [known, item] : PREDEFINED) {
        if (known == name)
            return item;
    }
    return std::nullopt;
}

std::string_view default_predefined_text(PredefinedItem item)
{
    switch (item) {
    case PredefinedItem::Minimize:
        return "Mi_nimize";
    case PredefinedItem::Maximize:
        return "_Maximize";
    case PredefinedItem::Fullscreen:
        return "_Full Screen";
    case PredefinedItem::CloseWindow:
        return "_Close Window";
    case PredefinedItem::Quit:
        return "_Quit";
    case PredefinedItem::Undo:
        return "_Undo";
    case PredefinedItem::Redo:
        return "_Redo";
    case PredefinedItem::Cut:
        return "Cu_t";
    case PredefinedItem::Copy:
        return "_Copy";
    case PredefinedItem::Paste:
        return "_Paste";
    case PredefinedItem::SelectAll:
        return "Select _All";
    }
    return "";
}

std::optional<AcceleratorHint> parse_accelerator(std::string_view text)
{
    AcceleratorHint hint;
    while (!text.empty()) {
        // "+" alone is the key itself ("Ctrl++"); otherwise "+" divides the parts.
        auto plus = text.size() > 1 ? text.find('+', 1) : std::string_view::npos;
        auto part = text.substr(0, plus);
        text = plus == std::string_view::npos ? std::string_view {} : text.substr(plus + 1);
        if (plus != std::string_view::npos && text.empty())
            return std::nullopt; // A trailing "+" names no key.
        auto name = lower(part);
        if (!text.empty()) {
            if (CONTROL_NAMES.contains(name))
                hint.control = true;
            else if (name == "shift")
                hint.shift = true;
            else if (name == "alt" || name == "option")
                hint.alt = true;
            else if (name == "super" || name == "meta")
                hint.super = true;
            else
                return std::nullopt;
            continue;
        }
        if (part.empty() || MODIFIERS.contains(name))
            return std::nullopt;
        // Keys by their usual names: "n" → "N", "delete" → "Delete".
        hint.key = std::string(part);
        hint.key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(hint.key[0])));
    }
    if (hint.key.empty())
        return std::nullopt;
    return hint;
}

std::expected<MenuModel, std::string> parse_app_menu(nlohmann::json const& args)
{
    if (!args.is_object())
        return std::unexpected(std::string("the menu arguments must be an object"));
    auto items = args.find("items");
    if (items == args.end() || !items->is_array())
        return std::unexpected(std::string("invalid args `items` for command `set_as_app_menu`: expected a list of menu entries"));
    MenuModel model;
    auto nodes = parse_entries(*items, "", 0, model.skipped);
    if (!nodes)
        return std::unexpected(fmt::format("invalid args `items` for command `set_as_app_menu`: {}", nodes.error()));
    model.items = std::move(*nodes);
    return model;
}

}
