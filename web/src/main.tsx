import "./index.css";

// Every module this page imports has been evaluated by now (the start-up benchmark's "scripts evaluated").
performance.mark("quorvel-scripts-evaluated");

import { z } from "zod";

// The content security policy forbids eval; zod must not try to compile its parsers.
z.config({ jitless: true });

import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { I18nextProvider } from "react-i18next";

import { App } from "./App";
import { i18n } from "./i18n";
import { applyDocumentLanguage } from "./i18n/create-i18n";
import { applyTheme, storedTheme } from "./features/theme/theme-provider";
import { configureClient, defaultClientFactory } from "./features/api/holder";
import { createQueryClient } from "./features/api/query";
import { forcedUpdateCheck } from "./features/updates/forced-update";
import { watchFirstScreen } from "./features/startup/first-screen";
import { startEarly } from "./features/startup/early-start";
import { loadDeferred, loadDeferredWhenIdle } from "./features/startup/lazy-parts";

// Apply the stored theme and the language's direction before the first paint.
applyTheme(storedTheme(), window.matchMedia("(prefers-color-scheme: dark)").matches);
applyDocumentLanguage(i18n.language);

configureClient(defaultClientFactory("linux"));
// Every query and mutation failure first passes the forced-update check.
const queryClient: QueryClient = createQueryClient(forcedUpdateCheck(() => queryClient));

const root = document.getElementById("root") as HTMLElement;
watchFirstScreen(root, queryClient.getQueryCache(), loadDeferredWhenIdle);
// A signed-in artist's layout draws the open session and the inspector: their chunk is asked for at once.
startEarly(queryClient, () => void loadDeferred().catch(() => {}));
createRoot(root).render(
    <StrictMode>
        <QueryClientProvider client={queryClient}>
            <I18nextProvider i18n={i18n}>
                <App />
            </I18nextProvider>
        </QueryClientProvider>
    </StrictMode>,
);
