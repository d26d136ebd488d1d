// Injected before any page script: notes each distinct look of the page, frame by frame. A look is what the frame
// shows: every visible leaf element (an element without element children, or a drawing) with its text and its box in
// the page, boxes taken without transforms so a spinning icon is one look. Also the document's language and direction.
(() => {
    const looks = [];
    window.__LOOKS__ = looks;
    const box = (element) => {
        let x = 0;
        let y = 0;
        for (let at = element; at; at = at.offsetParent) {
            x += at.offsetLeft;
            y += at.offsetTop;
        }
        return `${x},${y},${element.offsetWidth}x${element.offsetHeight}`;
    };
    const describe = () => {
        const parts = [];
        const body = document.body;
        if (body) {
            for (const element of body.querySelectorAll("*")) {
                const drawing = element.localName === "svg";
                if (element.closest("svg") && !drawing) continue;
                if (!drawing && element.firstElementChild) continue;
                const holder = drawing ? element.parentElement : element;
                if (!(holder instanceof HTMLElement) || holder.offsetWidth === 0 || holder.offsetHeight === 0) continue;
                if (!holder.checkVisibility({ opacityProperty: true, visibilityProperty: true })) continue;
                const text = drawing ? "<svg>" : (element.value ?? "") + element.textContent.trim().replace(/\s+/g, " ");
                parts.push(`${box(holder)} ${element.localName} ${text}`);
            }
        }
        parts.sort();
        return parts.join("\n");
    };
    const frame = (time) => {
        const html = document.documentElement;
        const shown = describe();
        const last = looks.at(-1);
        if (!last || last.shown !== shown || last.lang !== html.lang || last.dir !== html.dir)
            looks.push({ time, lang: html.lang, dir: html.dir, shown, leaves: shown === "" ? 0 : shown.split("\n").length, frames: 1 });
        else last.frames++;
        requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
})();
