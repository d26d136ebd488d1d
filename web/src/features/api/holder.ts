// The page's single client: built on first request from the factory given at page load.
import { isInShell } from "@/bindings/shell";

import { createLiveClient, type QuorvelClient } from "./client";
import { createDemoClient } from "./demo-client";

export type ClientFactory = () => QuorvelClient;

let factory: ClientFactory | null = null;
let client: QuorvelClient | null = null;

export function configureClient(make: ClientFactory): void {
    factory = make;
    client = null;
}

export function getClient(): QuorvelClient {
    if (client) return client;
    if (!factory) throw new Error("Quorvel client is not configured");
    client = factory();
    // Shown on the document so a check from outside can tell which client the page really runs.
    if (typeof document !== "undefined") document.documentElement.dataset.client = client.mode;
    return client;
}

/** Live inside the application shell, demo in a plain browser. */
export function defaultClientFactory(platformName: string): ClientFactory {
    return () => (isInShell() ? createLiveClient() : createDemoClient(platformName));
}
