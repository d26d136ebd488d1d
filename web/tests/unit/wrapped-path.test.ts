import { describe, expect, it } from "vitest";

import { pathPieces } from "@/components/wrapped-path";

describe("path pieces", () => {
    it.each([
        ["/home/ana/Quorvel/مشروع/ship.blend", ["/", "home/", "ana/", "Quorvel/", "مشروع/", "ship.blend"]],
        ["relative/file", ["relative/", "file"]],
        ["C:\\Shots\\a b.png", ["C:\\", "Shots\\", "a b.png"]],
        ["//server//share/", ["//", "server//", "share/"]],
        ["ship.blend", ["ship.blend"]],
        ["", []],
    ])("%s", (path, pieces) => {
        expect(pathPieces(path)).toEqual(pieces);
        expect(pathPieces(path).join("")).toBe(path);
    });
});
