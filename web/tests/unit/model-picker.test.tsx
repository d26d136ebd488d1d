import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { createElement } from "react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { configureClient } from "@/features/api/holder";
import { ModelPicker } from "@/features/sessions/model-picker";
import { i18n } from "@/i18n";

// The start drew "Default" (in French "Par défaut") until the models answered, then the model's name: a stand-in swapped
// for the value. Until the first answer the picker is a neutral box; a failed answer still reads "Default".
describe("model picker before the models are known", () => {
    beforeEach(() => i18n.changeLanguage("fr"));
    afterEach(cleanup);

    const show = (agentModels: () => Promise<unknown>) => {
        configureClient(() => ({ agentModels }) as never);
        const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
        return render(createElement(QueryClientProvider, { client }, createElement(I18nextProvider, { i18n }, createElement(ModelPicker, { disabled: false }))));
    };

    it("draws a neutral box while the models are on their way", async () => {
        show(() => new Promise(() => {}));
        await act(async () => {});
        const picker = screen.getByTestId("model-picker");
        expect(picker.hasAttribute("data-pending")).toBe(true);
        expect(picker.textContent).toBe("");
    });

    it("reads the default once the models could not be had", async () => {
        show(() => Promise.reject(new Error("offline")));
        await waitFor(() => expect(screen.getByTestId("model-picker").textContent).toBe("Par défaut"));
    });
});
