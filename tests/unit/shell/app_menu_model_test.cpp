#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shell/app_menu_model.hpp"

using namespace quorvel::shell;
using Json = nlohmann::json;

namespace {

Json item(std::string id, std::string text, std::string hint = "")
{
    Json entry { { "kind", "item" }, { "id", id }, { "text", text } };
    if (!hint.empty())
        entry["acceleratorHint"] = hint;
    return entry;
}

Json predefined(std::string name) { return Json { { "kind", "predefined" }, { "item", name } }; }

Json submenu(std::string text, Json items) { return Json { { "kind", "submenu" }, { "text", text }, { "items", items } }; }

Json const separator { { "kind", "separator" } };

std::vector<MenuNode::Kind> kinds(std::vector<MenuNode> const& nodes)
{
    std::vector<MenuNode::Kind> out;
    for (auto const& node : nodes)
        out.push_back(node.kind);
    return out;
}

}

TEST(AppMenuModel, ReadsTheMainWindowsMenu)
{
    Json quit = predefined("Quit");
    quit["text"] = "Quitter Quorvel";
    Json args { { "items",
        Json::array({
            submenu("Quorvel", Json::array({ item("about", "About Quorvel"), separator,
                                   item("preferences", "Preferences…", "CmdOrCtrl+,"), separator, quit })),
            submenu("Edit",
                Json::array({ predefined("Undo"), predefined("Redo"), separator, predefined("Cut"), predefined("Copy"),
                    predefined("Paste"), predefined("SelectAll") })),
        }) } };
    auto model = parse_app_menu(args);
    ASSERT_TRUE(model) << model.error();
    EXPECT_TRUE(model->skipped.empty());
    ASSERT_EQ(model->items.size(), 2U);

    auto const& app = model->items[0];
    EXPECT_EQ(app.kind, MenuNode::Kind::Submenu);
    EXPECT_EQ(app.text, "Quorvel");
    using K = MenuNode::Kind;
    EXPECT_EQ(kinds(app.children), (std::vector { K::Item, K::Separator, K::Item, K::Separator, K::Predefined }));
    EXPECT_EQ(app.children[0].id, "about");
    EXPECT_FALSE(app.children[0].accelerator);
    EXPECT_EQ(app.children[2].id, "preferences");
    EXPECT_EQ(app.children[2].accelerator, (AcceleratorHint { .control = true, .key = "," }));
    EXPECT_EQ(app.children[4].predefined, PredefinedItem::Quit);
    EXPECT_EQ(app.children[4].text, "Quitter Quorvel"); // The page's translated text wins over the default.

    auto const& edit = model->items[1].children;
    ASSERT_EQ(edit.size(), 7U);
    EXPECT_EQ(edit[0].predefined, PredefinedItem::Undo);
    EXPECT_EQ(edit[0].text, default_predefined_text(PredefinedItem::Undo));
    EXPECT_EQ(edit[6].predefined, PredefinedItem::SelectAll);
}

TEST(AppMenuModel, LeavesOutEntriesItCannotShowAndKeepsTheRest)
{
    Json const cases[] = {
        Json { { "kind", "item" }, { "id", "a" }, { "text", 5 } },
        Json { { "kind", "item" }, { "id", "a" } },
        Json { { "kind", "item" }, { "text", "No id" } },
        Json { { "kind", "item" }, { "id", "" }, { "text", "Empty id" } },
        Json { { "kind", "item" }, { "id", 7 }, { "text", "Number id" } },
        predefined("Hide"), // A macOS-only item.
        predefined("ShowAll"),
        Json { { "kind", "predefined" }, { "item", "Copy" }, { "text", Json::array() } },
        Json { { "kind", "predefined" } },
        Json { { "kind", "checkbox" }, { "id", "x" }, { "text", "Check" } },
        Json { { "kind", "submenu" }, { "text", 3 }, { "items", Json::array() } },
    };
    for (auto const& entry : cases) {
        SCOPED_TRACE(entry.dump());
        Json args { { "items", Json::array({ submenu("File", Json::array({ item("new", "New"), entry, item("open", "Open") })) }) } };
        auto model = parse_app_menu(args);
        ASSERT_TRUE(model) << model.error();
        ASSERT_EQ(model->skipped.size(), 1U);
        EXPECT_NE(model->skipped[0].find("0.1"), std::string::npos) << model->skipped[0]; // Says which entry.
        auto const& file = model->items.at(0).children;
        ASSERT_EQ(file.size(), 2U);
        EXPECT_EQ(file[0].id, "new");
        EXPECT_EQ(file[1].id, "open");
    }
}

TEST(AppMenuModel, RefusesAMalformedPayloadWithAClearError)
{
    Json deep = Json::array({ item("leaf", "Leaf") });
    for (std::size_t level = 0; level < MAX_MENU_DEPTH + 1; ++level)
        deep = Json::array({ submenu("Level", deep) });
    Json const cases[] = {
        Json::array(),
        Json::object(),
        Json { { "items", "File" } },
        Json { { "items", Json::object() } },
        Json { { "items", Json::array({ 1 }) } },
        Json { { "items", Json::array({ Json { { "text", "No kind" } } }) } },
        Json { { "items", Json::array({ Json { { "kind", 2 } } }) } },
        Json { { "items", Json::array({ Json { { "kind", "submenu" }, { "text", "File" } } }) } },
        Json { { "items", Json::array({ submenu("File", Json::array({ "Open" })) }) } },
        Json { { "items", deep } },
    };
    for (auto const& args : cases) {
        SCOPED_TRACE(args.dump());
        auto model = parse_app_menu(args);
        ASSERT_FALSE(model);
        EXPECT_FALSE(model.error().empty());
    }
    // Nesting up to the limit is fine.
    Json allowed = Json::array({ item("leaf", "Leaf") });
    for (std::size_t level = 0; level + 1 < MAX_MENU_DEPTH; ++level)
        allowed = Json::array({ submenu("Level", allowed) });
    EXPECT_TRUE(parse_app_menu(Json { { "items", allowed } }));
}

TEST(AppMenuModel, DropsSeparatorsThatDivideNothing)
{
    Json bad_item { { "kind", "item" }, { "id", "x" }, { "text", nullptr } };
    Json args { { "items",
        Json::array({ submenu("Window",
            Json::array({ separator, predefined("Minimize"), separator, bad_item, separator, predefined("Fullscreen"),
                separator })) }) } };
    auto model = parse_app_menu(args);
    ASSERT_TRUE(model) << model.error();
    using K = MenuNode::Kind;
    EXPECT_EQ(kinds(model->items[0].children), (std::vector { K::Predefined, K::Separator, K::Predefined }));

    auto empty = parse_app_menu(Json { { "items", Json::array({ submenu("Only lines", Json::array({ separator, separator })) }) } });
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->items.at(0).children.empty());
}

TEST(AppMenuModel, ReadsAcceleratorHints)
{
    struct Case {
        std::string_view text;
        std::optional<AcceleratorHint> hint;
    };
    Case const cases[] = {
        { "CmdOrCtrl+N", AcceleratorHint { .control = true, .key = "N" } },
        { "CommandOrControl+Shift+.", AcceleratorHint { .control = true, .shift = true, .key = "." } },
        { "ctrl+alt+delete", AcceleratorHint { .control = true, .alt = true, .key = "Delete" } },
        { "Super+k", AcceleratorHint { .super = true, .key = "K" } },
        { "F11", AcceleratorHint { .key = "F11" } },
        { "Ctrl++", AcceleratorHint { .control = true, .key = "+" } },
        { "CmdOrCtrl+1", AcceleratorHint { .control = true, .key = "1" } },
        { "", std::nullopt },
        { "Ctrl+", std::nullopt },
        { "Ctrl+Shift", std::nullopt }, // Modifiers only, no key.
        { "Hyper+N", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_accelerator(c.text), c.hint);
    }
    // A hint that cannot be read leaves the item without one, not out of the menu.
    auto model = parse_app_menu(Json { { "items", Json::array({ item("odd", "Odd", "Hyper+N") }) } });
    ASSERT_TRUE(model);
    ASSERT_EQ(model->items.size(), 1U);
    EXPECT_FALSE(model->items[0].accelerator);
}

TEST(AppMenuModel, KnowsEveryPredefinedItemByName)
{
    for (auto const* name : { "Minimize", "Maximize", "Fullscreen", "CloseWindow", "Quit", "Undo", "Redo", "Cut", "Copy",
             "Paste", "SelectAll" }) {
        SCOPED_TRACE(name);
        auto found = predefined_from_name(name);
        ASSERT_TRUE(found);
        EXPECT_FALSE(default_predefined_text(*found).empty());
    }
    EXPECT_FALSE(predefined_from_name("quit")); // Names are exact.
    EXPECT_FALSE(predefined_from_name("About"));
}
