import { describe, expect, it } from "vitest";

import { pathPieces } from "@/components/wrapped-path";
import { pathParts, startCutPath } from "@/lib/path-text";

describe("path pieces", () => {
    it.each([
        // The root stays with the first name: "/usr/local" never breaks into "/" and "usr/local".
        ["/home/ana/Quorvel/مشروع/ship.blend", ["/home/", "ana/", "Quorvel/", "مشروع/", "ship.blend"]],
        ["/usr/local/share/applications", ["/usr/", "local/", "share/", "applications"]],
        ["/", ["/"]],
        ["relative/file", ["relative/", "file"]],
        ["C:\\Shots\\a b.png", ["C:\\", "Shots\\", "a b.png"]],
        ["//server//share/", ["//server//", "share/"]],
        ["ship.blend", ["ship.blend"]],
        ["", []],
    ])("%s", (path, pieces) => {
        expect(pathPieces(path)).toEqual(pieces);
        expect(pathPieces(path).join("")).toBe(path);
    });
});

describe("shortened paths", () => {
    it.each([
        ["/home/artist/Documents/Quorvel/first-project", 33, "…/Documents/Quorvel/first-project"],
        ["/home/artist/Documents/Quorvel/first-project", 32, "…/Quorvel/first-project"],
        ["/home/artist/Documents/Quorvel/first-project", 30, "…/Quorvel/first-project"],
        ["/home/artist/Documents/Quorvel/first-project", 60, "/home/artist/Documents/Quorvel/first-project"],
        // The last name is never cut, even when it alone is longer.
        ["/a/b/a-very-long-project-folder-name", 10, "…/a-very-long-project-folder-name"],
        ["C:\\Users\\ana\\Projects\\ship", 16, "…\\Projects\\ship"],
        ["/home/ana/مشروع/سفينة/", 16, "…/مشروع/سفينة/"],
        ["first-project", 4, "first-project"],
    ])("%s in %d characters reads %s", (path, max, shown) => {
        expect(startCutPath(path, max)).toBe(shown);
    });

    it.each([
        ["/home/ana/out/crate.glb", { folders: "/home/ana/out/", name: "crate.glb" }],
        ["C:\\Work\\x.png", { folders: "C:\\Work\\", name: "x.png" }],
        ["crate.glb", null],
        ["/home/ana/out/", null],
    ])("%s splits into %j", (text, parts) => expect(pathParts(text)).toEqual(parts));
});
