// The mark, drawn in the page rather than loaded as an image (public/quorvel.svg, the window's icon, holds the same
// drawing): an image element is fetched and rasterised after it is put in the page, so a freshly drawn copy of a
// screen would show a gap where the mark was until that finishes.
export function QuorvelLogo({ className }: { className?: string }) {
    return (
        <svg viewBox="0 0 64 64" aria-hidden="true" focusable="false" className={className}>
            <rect width="64" height="64" rx="14" fill="#4b2a9e" />
            <circle cx="30" cy="30" r="15" fill="none" stroke="#fbfaff" strokeWidth="6" />
            <path d="M38 38 L50 50" stroke="#f0a24a" strokeWidth="7" strokeLinecap="round" />
        </svg>
    );
}
