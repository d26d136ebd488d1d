// Prints how Node's built-in URL parses each corpus input, one JSON object per line, in corpus order.
// Usage: node tools/url_oracle.mjs tests/fixtures/url/corpus.txt
// Corpus format: each line is a JSON string literal; blank lines and lines starting with '#' are skipped.
import { readFileSync } from "node:fs";

const corpusPath = process.argv[2];
if (!corpusPath) {
    process.stderr.write("usage: node tools/url_oracle.mjs <corpus.txt>\n");
    process.exit(2);
}

const lines = readFileSync(corpusPath, "utf8").split("\n");
const out = [];
for (const [index, line] of lines.entries()) {
    if (line.trim() === "" || line.startsWith("#"))
        continue;
    let input;
    try {
        input = JSON.parse(line);
    } catch (error) {
        process.stderr.write(`${corpusPath}:${index + 1}: not a JSON string literal: ${error.message}\n`);
        process.exit(1);
    }
    if (typeof input !== "string") {
        process.stderr.write(`${corpusPath}:${index + 1}: not a JSON string literal\n`);
        process.exit(1);
    }
    // URL sees a USVString, so lone surrogates become U+FFFD; echo the input the same way to keep it valid UTF-8.
    const record = { input: input.toWellFormed(), ok: false };
    try {
        const url = new URL(input);
        Object.assign(record, {
            ok: true,
            href: url.href,
            protocol: url.protocol,
            username: url.username,
            password: url.password,
            hostname: url.hostname,
            port: url.port,
            pathname: url.pathname,
            search: url.search,
            hash: url.hash,
        });
    } catch {
        // A TypeError here is the answer: this input is not a valid absolute URL.
    }
    out.push(JSON.stringify(record));
}
process.stdout.write(out.join("\n") + "\n");
