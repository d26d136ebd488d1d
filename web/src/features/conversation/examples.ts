// The example requests the empty conversation offers, from the applications ready on this computer.
const EXAMPLE_BY_APPLICATION: Record<string, string> = {
    houdini: "qo.examples.smoke",
    maya: "qo.examples.mechanism",
    blender: "qo.examples.blender",
    nuke: "qo.examples.nuke",
    unreal: "qo.examples.unreal",
};
const GENERAL = ["qo.examples.debug", "qo.examples.handoff"];
const WITHOUT_APPLICATIONS = ["qo.examples.smoke", "qo.examples.mechanism", ...GENERAL];

/** Up to four message keys: one per ready application in list order, then the general ones. */
export function exampleKeys(readyApplications: readonly string[]): string[] {
    const own = readyApplications.flatMap((name) => {
        const key = EXAMPLE_BY_APPLICATION[name.toLowerCase()];
        return key ? [key] : [];
    });
    if (own.length === 0) return WITHOUT_APPLICATIONS;
    return [...new Set([...own, ...GENERAL])].slice(0, 4);
}
