// A preview file's bytes through `artifact_read`, asked for as bytes: the shell hands a large model to the page
// without turning it into base64 text first, where it can.
import type { QuorvelError, Result } from "./commands";
import { invokeForBytes } from "./shell";

/** The bytes of a preview file, or its base64 text where the shell answers only text. */
export async function artifactReadBytes(target: string): Promise<Result<Uint8Array | string, QuorvelError>> {
    try {
        return { status: "ok", data: await invokeForBytes("artifact_read", { target }) };
    } catch (e) {
        if (e instanceof Error) throw e;
        return { status: "error", error: e as QuorvelError };
    }
}
