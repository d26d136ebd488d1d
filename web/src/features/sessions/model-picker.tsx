// The model and thinking level for the next message, held for every session until changed.
import { useQuery } from "@tanstack/react-query";
import { ChevronDown, Image } from "lucide-react";
import { useTranslation } from "react-i18next";

import {
    DropdownMenu,
    DropdownMenuContent,
    DropdownMenuItem,
    DropdownMenuLabel,
    DropdownMenuSeparator,
    DropdownMenuTrigger,
} from "@/components/ui/dropdown-menu";
import { getClient } from "@/features/api/holder";
import { queryKeys } from "@/features/api/query";
import type { ReasoningLevel } from "@/features/api/schemas";
import { PendingValue } from "@/components/pending-value";
import { useComposerStore } from "@/stores/composer-store";

import { modelGroups, modelView } from "./composer-model";

export function useAgentModels() {
    return useQuery({
        queryKey: queryKeys.agentModels,
        queryFn: () => getClient().agentModels(),
        staleTime: 300_000,
        refetchInterval: (query) => (query.state.status === "error" ? 30_000 : false),
    });
}

export function ModelPicker({ disabled }: { disabled: boolean }) {
    const { t } = useTranslation();
    const models = useAgentModels();
    const chosenModel = useComposerStore((state) => state.model);
    const chosenReasoning = useComposerStore((state) => state.reasoning) as ReasoningLevel | null;
    const { setModel, setReasoning } = useComposerStore.getState();

    // Until the first answer (or its first failure) the models are not known: a neutral box, not "Default".
    if (!models.data && models.isPending && models.failureCount === 0) return <PendingValue testId="model-picker" className="h-4 w-28" />;
    if (!models.data) {
        return (
            <span data-testid="model-picker" data-volatile className="text-xs text-muted-foreground" title={t("qo.composer.modelsUnavailable")}>
                {t("qo.composer.reasoning.default")}
            </span>
        );
    }
    const answer = models.data;
    const view = modelView(answer, chosenModel, chosenReasoning);
    return (
        <DropdownMenu>
            <DropdownMenuTrigger
                data-testid="model-picker"
                data-volatile
                disabled={disabled}
                title={t("qo.composer.modelPicker")}
                className="flex items-center gap-1 rounded-md px-1.5 py-0.5 text-xs text-muted-foreground hover:bg-accent disabled:opacity-50"
            >
                <span className="font-medium text-foreground">{view.current.label}</span>
                <span>{t(view.thinkingKey)}</span>
                <ChevronDown className="size-3" />
            </DropdownMenuTrigger>
            <DropdownMenuContent align="end" className="max-h-[70vh] overflow-y-auto">
                <DropdownMenuLabel>{t("qo.composer.model")}</DropdownMenuLabel>
                {modelGroups(answer).map((group) => (
                    <div key={group.maker} role="group" aria-label={group.maker || undefined}>
                        {group.maker && <DropdownMenuLabel className="text-xs text-faint">{group.maker}</DropdownMenuLabel>}
                        {group.entries.map((entry) => (
                            <DropdownMenuItem
                                key={entry.id}
                                data-testid="model-choice"
                                data-current={entry.id === view.current.id}
                                onSelect={() => setModel(entry.id === answer.defaultModel ? null : entry.id)}
                            >
                                <span className={entry.id === view.current.id ? "font-medium" : undefined}>{entry.label}</span>
                                {entry.inputs.includes("image") && (
                                    <span title={t("qo.composer.seesImages")} aria-label={t("qo.composer.seesImages")}>
                                        <Image />
                                    </span>
                                )}
                                {entry.id === answer.defaultModel && <span className="ms-auto text-xs text-faint">{t("qo.composer.defaultTag")}</span>}
                            </DropdownMenuItem>
                        ))}
                    </div>
                ))}
                <DropdownMenuSeparator />
                <DropdownMenuLabel>{t("qo.composer.thinking")}</DropdownMenuLabel>
                {view.current.reasoning ? (
                    <>
                        <DropdownMenuItem data-current={chosenReasoning === null} onSelect={() => setReasoning(null)}>
                            {t("qo.composer.reasoning.default")}
                        </DropdownMenuItem>
                        {answer.reasoningLevels.map((level) => (
                            <DropdownMenuItem key={level} data-current={chosenReasoning === level} onSelect={() => setReasoning(level)}>
                                {t(`qo.composer.reasoning.${level}`)}
                            </DropdownMenuItem>
                        ))}
                    </>
                ) : (
                    <p className="max-w-64 px-2 py-1.5 text-xs text-muted-foreground">{t("qo.composer.reasoning.notAdjustable")}</p>
                )}
            </DropdownMenuContent>
        </DropdownMenu>
    );
}
