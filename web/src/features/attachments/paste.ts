// Telling a paste that should attach files from one that should insert text, and naming pasted images.
export type PasteContent = {
    /** The "text/uri-list" part. */
    uriList: string;
    /** The announced types ("Files" among them when files are offered). */
    types: readonly string[];
    /** The offered files' media types and names. */
    files: readonly { type: string; name: string }[];
    /** The "text/html" part. */
    html: string;
};

const PASTABLE_IMAGE_TYPES = new Set(["image/png", "image/jpeg", "image/webp"]);

function hasFileAddress(uriList: string): boolean {
    return uriList
        .split(/\r?\n/)
        .map((line) => line.trim())
        .some((line) => line !== "" && !line.startsWith("#") && line.toLowerCase().startsWith("file://"));
}

/** The Linux web view announces a copied file list but keeps its file addresses from the page: it reads empty. */
function hidesFileList(content: PasteContent): boolean {
    return content.types.includes("text/uri-list") && content.uriList.trim() === "";
}

/** The text a reader would see in an HTML fragment (comments, styles, scripts and head left out). */
export function visibleHtmlText(html: string): string {
    return html
        .replace(/<!--[\s\S]*?-->/g, "")
        .replace(/<(style|script|head)\b[\s\S]*?<\/\1\s*>/gi, "")
        .replace(/<[^>]*>/g, "")
        .replace(/&nbsp;|\u00a0/gi, " ")
        .trim();
}

export function classifyPaste(content: PasteContent): "attachment" | "text" {
    if (hasFileAddress(content.uriList)) return "attachment";
    // The Linux web view offers the page nothing at all for a clipboard that holds only an image; the native
    // side reads the clipboard itself.
    if (content.types.length === 0 && content.files.length === 0) return "attachment";
    if (content.files.length === 0) return content.types.includes("Files") || hidesFileList(content) ? "attachment" : "text";
    if (content.files.some((file) => !file.type.startsWith("image/"))) return "attachment";
    // A browser copies a picture together with the page's text: the text is what was meant.
    return visibleHtmlText(content.html) !== "" ? "text" : "attachment";
}

export function pasteContentOf(data: DataTransfer): PasteContent {
    return {
        uriList: data.getData("text/uri-list"),
        types: Array.from(data.types),
        files: Array.from(data.files, (file) => ({ type: file.type, name: file.name })),
        html: data.getData("text/html"),
    };
}

/** The web clipboard's PNG, JPEG and WebP files; unnamed ones (or the generic "image.png") get a position name. */
export function pastedImages(files: readonly File[]): { name: string; file: File }[] {
    return files
        .filter((file) => PASTABLE_IMAGE_TYPES.has(file.type))
        .map((file, index) => ({
            name: file.name === "" || file.name === "image.png" ? `Pasted image ${index + 1}.png` : file.name,
            file,
        }));
}

/** Fields where a paste types text: editable content, text areas and text-like inputs that can be changed. */
export function isEditableTarget(target: EventTarget | null): boolean {
    if (!(target instanceof HTMLElement)) return false;
    if (target.isContentEditable) return true;
    if (target instanceof HTMLTextAreaElement) return !target.readOnly && !target.disabled;
    if (target instanceof HTMLInputElement) {
        const notText = ["button", "checkbox", "radio", "submit", "reset", "range"];
        return !target.readOnly && !target.disabled && !notText.includes(target.type);
    }
    return false;
}

/** What the native side reads as an image: PNG, the bitmap forms, JPEG and WebP. */
const CLIPBOARD_IMAGE_TARGETS = new Set(["image/png", "image/bmp", "image/x-bmp", "image/x-MS-bmp", "image/jpeg", "image/webp"]);

/** Targets that carry text or file lists: with any of them the web view's own clipboard decides, as before. */
function carriesTextOrFiles(target: string): boolean {
    return (
        target.startsWith("text/") ||
        ["UTF8_STRING", "STRING", "TEXT", "COMPOUND_TEXT", "x-special/gnome-copied-files"].includes(target)
    );
}

/**
 * A paste decided from the clipboard's target names alone, before the web view's clipboard is touched: an owner that
 * offers an image and nothing textual attaches. Reading the web view's clipboard then would make it ask that owner for
 * text targets, which some owners (xclip) answer with the whole image, again and again, while the page waits.
 * "unknown" leaves the decision to `classifyPaste`.
 */
export function classifyFromOffers(offers: readonly string[] | null): "attachment" | "unknown" {
    if (offers === null) return "unknown";
    const image = offers.some((target) => CLIPBOARD_IMAGE_TARGETS.has(target));
    return image && !offers.some(carriesTextOrFiles) ? "attachment" : "unknown";
}
