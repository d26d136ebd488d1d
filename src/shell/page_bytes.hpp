#pragma once

#include <functional>
#include <optional>

#include <webkit2/webkit2.h>

#include "quorvel/artifacts/gate.hpp"

// The application's side of the page bytes module (page_bytes/page_bytes_extension.cpp), which WebKit loads into
// the web processes: a preview file checked here is handed to the page as an open descriptor, and the page takes
// its bytes as an ArrayBuffer, instead of their base64 text crossing in the bridge's answer.

namespace quorvel::shell {

struct ShellWindow;

// Lets WebKit load the module from the installation's "resources/web-extensions", when it is there.
void enable_page_bytes(WebKitWebContext* context);

// Keeps `window.page_bytes` true while the view's page has the module (it says so when its page is made).
void follow_page_bytes(ShellWindow& window);

// Sends the open file to the view's page; `done` gets the handle the page takes the bytes by, or nothing when
// the page could not take them. GTK thread only.
void send_page_bytes(
    WebKitWebView* view, artifacts::PreviewFile file, std::move_only_function<void(std::optional<double>)> done);

}
