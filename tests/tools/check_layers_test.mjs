// Checks the layer check on small made-up source trees: a tree whose includes all point down passes, and
// each kind of upward or toolkit include is reported with its file and line.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const tool = resolve(dirname(fileURLToPath(import.meta.url)), "../../tools/check_layers.mjs");

// Every layer including the one below it, as the real tree does.
const CLEAN = {
    "log/logging.hpp": "#pragma once\n#include <spdlog/logger.h>\n",
    "config/app_identity.hpp": "#pragma once\n",
    "generated/types.hpp": "#pragma once\n",
    "quorvel/json/codec.hpp": '#pragma once\n#include "generated/types.hpp"\n#include "log/logging.hpp"\n',
    "platform/xdg_paths.cpp": '#include "quorvel/json/codec.hpp"\n#include <gio/gio.h>\n#include "config/app_identity.hpp"\n',
    "services/state/quorvel.hpp": '#pragma once\n#include "platform/xdg_paths.hpp"\n#include "quorvel/json/codec.hpp"\n',
    "generated/command_bodies.hpp": '#pragma once\n#include "services/state/quorvel.hpp"\n',
    "commands/account/account.cpp": '#include "generated/command_bodies.hpp"\n#include "services/state/quorvel.hpp"\n',
    "app/startup.cpp": '#include "commands/account/account.hpp"\n#include "services/state/quorvel.hpp"\n',
    "generated/dispatch_table.cpp": '#include "app/command_args.hpp"\n#include "generated/command_bodies.hpp"\n',
    "assets/asset_table.cpp": '#include "config/app_config.hpp"\n',
    "shell/shell_app.cpp": '#include <gtk/gtk.h>\n#include "app/startup.hpp"\n#include "assets/asset_table.hpp"\n',
    "main.cpp": '#include <webkit2/webkit2.h>\n#include "shell/shell_app.hpp"\n',
    "helper/main.cpp": '#include "quorvel/json/codec.hpp"\n#include <glib.h>\n',
};

function check(extra) {
    const root = mkdtempSync(join(tmpdir(), "check-layers-"));
    try {
        for (const [path, text] of Object.entries({ ...CLEAN, ...extra })) {
            mkdirSync(dirname(join(root, path)), { recursive: true });
            writeFileSync(join(root, path), text);
        }
        return spawnSync(process.execPath, [tool, root], { encoding: "utf8" });
    } finally {
        rmSync(root, { recursive: true, force: true });
    }
}

test("a tree whose includes all point down passes", () => {
    const result = check({});
    assert.equal(result.status, 0, result.stderr);
});

test("upward and toolkit includes fail, each named with its file and line", () => {
    const cases = [
        ["quorvel/auth/session.cpp", '#include "x.hpp"\n#include "services/state/quorvel.hpp"\n',
            'quorvel/auth/session.cpp:2: the domain layer includes "services/state/quorvel.hpp" of the services layer'],
        ["log/logging.cpp", '#include "quorvel/error.hpp"\n', 'log/logging.cpp:1: the log layer includes "quorvel/error.hpp"'],
        ["platform/child.cpp", '#include "services/state/runtime.hpp"\n', "platform/child.cpp:1: the platform layer"],
        ["services/api/client.cpp", '#include "generated/command_bodies.hpp"\n', "of the commands layer"],
        ["services/updates/relaunch.cpp", '#include "app/startup.hpp"\n', "of the app layer"],
        ["commands/links/links.cpp", '#include "shell/shell_app.hpp"\n', "of the shell layer"],
        ["app/startup.hpp", '#  include "shell/shell_app.hpp"\n', "app/startup.hpp:1:"],
        ["assets/table.cpp", '#include "services/state/quorvel.hpp"\n', "the assets layer includes"],
        ["config/window_grants.cpp", '#include "quorvel/error.hpp"\n', "the config layer includes"],
        ["helper/run.cpp", '#include "services/state/quorvel.hpp"\n', "the helper layer includes"],
        ["commands/files/pick.cpp", "#include <gtk/gtk.h>\n", "toolkit header <gtk/gtk.h> in the commands layer"],
        ["quorvel/desktop.hpp", "#include <gio/gio.h>\n", "GLib header <gio/gio.h> in the domain layer"],
        ["helper/window.cpp", "#include <gdk/gdk.h>\n", "toolkit header <gdk/gdk.h> in the helper layer"],
    ];
    for (const [path, text, expected] of cases) {
        const result = check({ [path]: text });
        assert.equal(result.status, 1, `${path} passed`);
        assert.ok(result.stderr.includes(expected), `${path}: ${result.stderr}`);
    }
});
