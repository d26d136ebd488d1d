// One icon per attachment kind.
import { Box, File, FileAudio, FileImage, FileText, FileVideo, Layers } from "lucide-react";

const ICONS: Record<string, typeof File> = {
    image: FileImage,
    video: FileVideo,
    audio: FileAudio,
    document: FileText,
    model: Box,
    native: Layers,
};

export function KindIcon({ kind, className }: { kind: string; className?: string }) {
    const Icon = ICONS[kind] ?? File;
    return <Icon aria-hidden className={className} />;
}
