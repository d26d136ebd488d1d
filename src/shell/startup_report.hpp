#pragma once

// For the start-up benchmark (bench/startup_bench.mjs), only when QUORVEL_REPORT_FIRST_LOAD is set: lines on
// standard error when the view's page commits ("startup-committed <ms>") and first finishes loading
// ("first-load"), and once the page has marked its first screen painted, "first-screen <json>" with the page's
// own timings (navigation, user-timing marks, paint entries, resources). Times in the JSON are milliseconds of
// the page's clock; "origin" is that clock's zero in milliseconds since 1970. Without the variable nothing is
// installed.

#include <webkit2/webkit2.h>

namespace quorvel::shell {

void install_startup_report(WebKitWebView* view, WebKitUserContentManager* content);

}
