/*
 * Puts a WebKitGTK view behind the web_view interface. The constructor builds a context, a content
 * manager holding the scripts and message handler, and then the view that joins them; WebKit
 * signals reach the application through static callbacks that get a raw pointer to the shared
 * state. Text from the page travels from postMessage in the page's world, as a DOM event, to the
 * bridge script in its isolated world, then to message_received and the application's handler.
 * Text to the page goes the other way as a script that dispatches a "message" event. Failed loads
 * are replaced by a page that retries the address.
 */
#include "glimmerly/platform/webkit_web_view.hpp"

#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <stdexcept>

#include "glimmerly/platform/main_window.hpp"
#include "vnt/utils/error.hpp"

namespace glimmerly {

namespace {

// The handler registration and the bridge script must name the same world; otherwise
// window.webkit.messageHandlers.glimmerly does not exist where the bridge looks for it.
constexpr const char* kBridgeWorld = "glimmerly-bridge";
// The name is also spelled out in kBridgeScript and in the detail of the
// "script-message-received::glimmerly" signal, so all three must change together.
constexpr const char* kHandlerName = "glimmerly";

// Main world, before the page's scripts: the page's view of the host. Posted strings leave the
// page as DOM events on the top document, where only the bridge below can pass them on.
constexpr const char* kShimScript = R"JS((function () {
  'use strict';
  if (window.chrome && window.chrome.webview) return;
  const target = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Custom = CustomEvent;
  class WebView extends EventTarget {
    postMessage(message) {
      if (typeof message !== 'string') return;
      dispatch.call(target, new Custom('glimmerly-web-message', { detail: message }));
    }
  }
  if (!window.chrome) window.chrome = {};
  Object.defineProperty(window.chrome, 'webview', { value: new WebView(), enumerable: true });
})();)JS";

// Main world of every frame, before the page's scripts: plain WebSocket addresses ("ws:") are
// for loopback hosts only (the preview server); "ws" counts as secure on this view's context so
// that an https page may reach the preview, and this keeps that from reaching other hosts.
constexpr const char* kWebSocketGuardScript = R"JS((function () {
  'use strict';
  const Native = window.WebSocket;
  if (typeof Native !== 'function') return;
  const Address = URL;
  const Security = DOMException;
  const construct = Reflect.construct;
  const loopbackV4 = /^127\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}$/;
  const isLoopback = function (host) {
    return host === 'localhost' || host === '[::1]' || loopbackV4.test(host);
  };
  const WebSocket = function WebSocket(url) {
    if (!new.target) throw new TypeError("WebSocket needs 'new'");
    const address = new Address(String(url), location.href);
    if (address.protocol === 'ws:' && !isLoopback(address.hostname))
      throw new Security('ws: addresses are allowed for loopback hosts only', 'SecurityError');
    return construct(Native, Array.prototype.slice.call(arguments), new.target);
  };
  WebSocket.prototype = Native.prototype;
  Object.setPrototypeOf(WebSocket, Native);
  Object.defineProperty(Native.prototype, 'constructor', { value: WebSocket, configurable: false, writable: false });
  Object.defineProperty(window, 'WebSocket', { value: WebSocket, configurable: false, writable: false });
})();)JS";

// An isolated world of the top frame only: page scripts and other frames cannot reach the message
// handler, and the origin is read where the page cannot change it.
constexpr const char* kBridgeScript = R"JS((function () {
  'use strict';
  const origin = location.origin;
  const handler = window.webkit.messageHandlers.glimmerly;
  document.addEventListener('glimmerly-web-message', function (event) {
    if (typeof event.detail === 'string') handler.postMessage({ origin: origin, text: event.detail });
  });
})();)JS";

// Text for an HTML element's content.
std::string html_text(const std::string& text) {
    std::string escaped;
    // Going byte by byte is enough for UTF-8, because the four escaped characters are ASCII and
    // never occur inside a multibyte sequence. The single pass also keeps the "&" of an entity
    // just written from being escaped again: "a<b" gives "a&lt;b".
    for (char c : text) {
        switch (c) {
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '&':
            escaped += "&amp;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// Gives an empty string when the property is missing or is not a string, so a caller cannot tell
// these from a property that is empty.
std::string string_property(JSCValue* object, const char* name) {
    // The property comes back as a reference owned here and the text as an allocated copy, hence
    // the unref and the g_free below.
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::string result;
    if (value && jsc_value_is_string(value)) {
        gchar* text = jsc_value_to_string(value);
        result = text;
        g_free(text);
    }
    if (value) g_object_unref(value);
    return result;
}

// A null `world` means the page's own world. Scripts start with the document, ahead of the page's
// scripts, and the two null lists leave the addresses they run on unrestricted.
void add_user_script(WebKitUserContentManager* manager, const char* source, const char* world,
                     WebKitUserContentInjectedFrames frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME) {
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(source, frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                                 nullptr, nullptr)
              : webkit_user_script_new(source, frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    // The manager keeps its own reference to the script, so the one from its creation is given up
    // here.
    webkit_user_script_unref(script);
}

} // namespace

std::string script_string_literal(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// State shared by the methods and the signal callbacks. Its address is handed to WebKit as
// callback data, so it must stay in place until the handlers are disconnected. It holds one
// reference each to the context, the content manager and the view.
struct webkit_web_view::impl {
    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* content = nullptr;
    WebKitWebView* view = nullptr;
    web_view_settings settings;
    navigation_starting_handler on_navigation;
    web_message_handler on_message;

    // Asks the application's hook about a navigation. FALSE leaves the decision to WebKit's
    // default handling, TRUE says it has been made here.
    static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer data) {
        auto* self = static_cast<impl*>(data);
        // Other decision types, such as those for new windows and responses, do not reach the
        // hook.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !self->on_navigation) return FALSE;
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // Starts as refused, so a hook that throws cancels the navigation. Exceptions are caught
        // here because the caller is WebKit's C code, which they must not pass through.
        bool allowed = false;
        try {
            allowed = self->on_navigation(uri ? uri : "");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "navigation handler failed: %s\n", e.what());
        } catch (...) {}
        if (allowed) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static void message_received(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* self = static_cast<impl*>(data);
        // Checked for each message, so a change through apply_settings counts from the next one
        // on.
        if (!self->settings.web_messages_enabled || !self->on_message) return;
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!jsc_value_is_object(value)) return;
        // These are the two properties kBridgeScript posts; the names must match on both sides.
        const std::string text = string_property(value, "text");
        const std::string origin = string_property(value, "origin");
        try {
            self->on_message(text, origin);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "web message handler failed: %s\n", e.what());
        } catch (...) {}
    }

    // A page that cannot be reached: in place of an empty view, a short message with what to try,
    // which tries the address again every five seconds. Cancelled loads (another navigation, or
    // one the policy refused) are no failure.
    static void show_unreachable(WebKitWebView* view, const char* uri, const std::string& reason) {
        const std::string address = uri ? uri : "";
        // The address as a script string that cannot end the script element it stands in.
        std::string literal = script_string_literal(address);
        // "</script>" turns into "<\/script>", which JavaScript reads as the same text because
        // "\/" is just "/". The replacement is three characters long, so the search resumes behind
        // it: in "a</b" with its quotes the match is at 2, and the next search starts at 5, on the
        // "b".
        for (auto at = literal.find("</"); at != std::string::npos; at = literal.find("</", at + 3))
            literal.replace(at, 2, "<\\/");
        // The address appears twice with different escaping: as HTML text in the paragraph and as
        // a script literal in the retry. The retry is an ordinary navigation, so it passes the
        // navigation hook again.
        const std::string text =
            "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Glimmerly cannot reach its control "
            "page</title>"
            "<style>body{font:15px/1.5 sans-serif;margin:3em;background:#f4f1ee;color:#222}"
            "code{background:#e8e2dc;padding:0 .3em}</style></head><body>"
            "<h1>Glimmerly cannot reach its control page</h1><p id=\"reason\">" +
            html_text(address) + ": " + html_text(reason) +
            "</p><p>What to try: start Glimmerly with <code>scripts/run</code>, which starts the local control "
            "page with it; if <code>GLIMMERLY_WEBSITE_HOST</code> names the site, check that the site runs and "
            "that <code>GLIMMERLY_WEBSITE_CERTIFICATE</code> is its certificate. Glimmerly tries again every "
            "five seconds.</p><script>setTimeout(function () { location.replace(" +
            literal + "); }, 5000);</script></body></html>";
        // The address is given as the content URI, so the message stands under the address that
        // failed instead of one of its own.
        webkit_web_view_load_alternate_html(view, text.c_str(), address.c_str(), nullptr);
    }

    // Returning TRUE keeps WebKit from showing its own error page over the message; FALSE leaves
    // the cancelled cases to WebKit.
    static gboolean load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
        if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
            error->domain == WEBKIT_POLICY_ERROR)
            return FALSE;
        show_unreachable(view, uri, error->message);
        return TRUE;
    }

    // Certificate errors arrive by a signal of their own without an error text, so one fixed
    // sentence stands for every kind.
    static gboolean load_failed_tls(WebKitWebView* view, gchar* uri, GTlsCertificate*, GTlsCertificateFlags, gpointer) {
        show_unreachable(view, uri, "the site's certificate is not the one Glimmerly trusts");
        return TRUE;
    }

    static gboolean script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer data) {
        // TRUE: handled here, nothing is shown.
        return static_cast<impl*>(data)->settings.default_script_dialogs_enabled ? FALSE : TRUE;
    }
};

webkit_web_view::webkit_web_view(const std::filesystem::path& user_data_folder) : m(std::make_unique<impl>()) {
    // Comes before any WebKit object is made. A throw here skips the destructor, and at this point
    // there is nothing it would have to release.
    if (!start_toolkit()) VNT_THROW("Cannot open the display");
    const std::string data = user_data_folder.string();
    const std::string cache = (user_data_folder / "cache").string();
    WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    m->context = webkit_web_context_new_with_website_data_manager(data_manager);
    // The context holds its own reference to the data manager.
    g_object_unref(data_manager);
    // WebKit otherwise blocks ws: from an https page as mixed content; the guard script below
    // keeps plain WebSockets to loopback hosts.
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(m->context), "ws");

    m->content = webkit_user_content_manager_new();
    // No document can post before the view exists, so no message is lost between registering the
    // handler and connecting its signal.
    webkit_user_content_manager_register_script_message_handler_in_world(m->content, kHandlerName, kBridgeWorld);
    g_signal_connect(m->content, "script-message-received::glimmerly", G_CALLBACK(impl::message_received), m.get());
    // Added first so that it wraps WebSocket before any later script runs. It goes into all frames
    // because each frame has its own window and so its own constructor.
    add_user_script(m->content, kWebSocketGuardScript, nullptr, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
    add_user_script(m->content, kShimScript, nullptr);
    // The two worlds share the DOM but not their JavaScript globals, which is why the shim and the
    // bridge meet in an event on the document.
    add_user_script(m->content, kBridgeScript, kBridgeWorld);

    // The context and the content manager can only be set while the view is being constructed, so
    // both have to be ready by now.
    m->view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m->context, "user-content-manager", m->content, nullptr));
    // A new widget has a floating reference, which the first container would take over. Sinking it
    // makes it this object's own, so the view outlives removal from its parent.
    g_object_ref_sink(m->view);
    g_signal_connect(m->view, "decide-policy", G_CALLBACK(impl::decide_policy), m.get());
    g_signal_connect(m->view, "script-dialog", G_CALLBACK(impl::script_dialog), m.get());
    g_signal_connect(m->view, "load-failed", G_CALLBACK(impl::load_failed), m.get());
    g_signal_connect(m->view, "load-failed-with-tls-errors", G_CALLBACK(impl::load_failed_tls), m.get());
    // Brings WebKit in line with the defaults of web_view_settings, such as developer tools being
    // off.
    apply_settings(m->settings);
}

webkit_web_view::~webkit_web_view() {
    // Signals go first: the callbacks hold a raw pointer to the state, which is freed right after
    // this body, while others may still hold references to the view or the manager.
    g_signal_handlers_disconnect_by_data(m->view, m.get());
    g_signal_handlers_disconnect_by_data(m->content, m.get());
    // Destroying the widget takes it out of its parent; the unref below then drops the reference
    // sunk in the constructor.
    gtk_widget_destroy(GTK_WIDGET(m->view));
    g_object_unref(m->view);
    g_object_unref(m->content);
    g_object_unref(m->context);
}

// Only two of the settings are passed to WebKit. The ones for dialogs and web messages are kept in
// the state and read when a dialog or message comes up.
void webkit_web_view::apply_settings(const web_view_settings& settings) {
    m->settings = settings;
    WebKitSettings* webkit_settings = webkit_web_view_get_settings(m->view);
    webkit_settings_set_enable_javascript(webkit_settings, settings.scripts_enabled);
    webkit_settings_set_enable_developer_extras(webkit_settings, settings.dev_tools_enabled);
}

// Joins the page's world in the top frame, behind the scripts the constructor added, so
// window.chrome.webview is already there when it runs.
void webkit_web_view::add_script_to_execute_on_document_created(const std::string& script) {
    add_user_script(m->content, script.c_str(), nullptr);
}

void webkit_web_view::navigate(const std::string& uri) { webkit_web_view_load_uri(m->view, uri.c_str()); }

void webkit_web_view::execute_script(const std::string& script) {
    // Returns before the script has run. The null arguments choose the page's own world and leave
    // out a callback, so an exception in the script is not reported either.
    webkit_web_view_evaluate_javascript(m->view, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

void webkit_web_view::post_web_message_as_string(const std::string& text) {
    if (!m->settings.web_messages_enabled) return;
    // The text goes in as an escaped literal, so quotes and line breaks in it cannot end the
    // expression: a"b is sent as "a\"b". A document without the webview object ignores the call.
    execute_script("(function(){var w=window.chrome&&window.chrome.webview;"
                   "if(w)w.dispatchEvent(new MessageEvent('message',{data:" +
                   script_string_literal(text) + "}));})();");
}

void webkit_web_view::set_navigation_starting_handler(navigation_starting_handler handler) {
    // Replaces the earlier hook; an empty one lets navigations through to WebKit's default
    // handling.
    m->on_navigation = std::move(handler);
}

void webkit_web_view::set_web_message_received_handler(web_message_handler handler) {
    m->on_message = std::move(handler);
}

void webkit_web_view::allow_certificate_for_host(const std::filesystem::path& certificate_pem,
                                                 const std::string& host) {
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(certificate_pem.c_str(), &error);
    if (!certificate) {
        // Copied before g_clear_error frees the text it comes from.
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        VNT_THROW("Cannot read certificate " + certificate_pem.string() + ": " + message);
    }
    webkit_web_context_allow_tls_certificate_for_host(m->context, certificate, host.c_str());
    g_object_unref(certificate);
}

std::string webkit_web_view::title() const {
    // Null while there is no title, and a std::string must not be built from null.
    const char* title = webkit_web_view_get_title(m->view);
    return title ? title : "";
}

std::string webkit_web_view::uri() const {
    const char* uri = webkit_web_view_get_uri(m->view);
    return uri ? uri : "";
}

// The pointer is borrowed: a caller that needs the widget beyond this object's life must take its
// own reference.
GtkWidget* webkit_web_view::widget() const { return GTK_WIDGET(m->view); }

} // namespace glimmerly
