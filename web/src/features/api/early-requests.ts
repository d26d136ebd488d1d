// The web API requests a returning artist's first screen waits for, sent by the page's first module when the
// window last showed the layout. Each is the request the client makes (same command and arguments), so the
// client's own call takes the early answer.
import { dropEarly, sendEarly } from "@/bindings/shell";

/** The session list the layout's sidebar draws. */
export const SESSION_LIST_PATH = "/v1/sessions?limit=100";

const sessionList = () => ({ method: "GET", path: SESSION_LIST_PATH, body: null });

/**
 * Sends the session list's request. The restore may not have installed the session yet when it is handled; then
 * its refusal is not handed out and the client's call asks again.
 */
export function sendSessionListEarly(): void {
    sendEarly("api_request", sessionList(), { askAgainIfFailed: true });
}

/** The restore named no account: the early list is nobody's, and no later call may take it. */
export function dropSessionListEarly(): void {
    dropEarly("api_request", sessionList());
}
