// The French and Arabic tables load on first use in the app; the suites look texts up in every language at once.
import { i18n } from "@/i18n";

await i18n.loadLanguages(["fr", "ar"]);
