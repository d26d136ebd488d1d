#pragma once

#include <string>

#include <jsc/jsc.h>

// Reading a page's call: the properties of the JavaScript object it posted.

namespace quorvel::shell {

// A property of a JavaScript object; null when missing. Owned by the caller.
struct JsProperty {
    JSCValue* value {};
    JsProperty(JSCValue* object, char const* name)
        : value(jsc_value_object_get_property(object, name))
    {
    }
    ~JsProperty()
    {
        if (value)
            g_object_unref(value);
    }
    JsProperty(JsProperty const&) = delete;
    JsProperty& operator=(JsProperty const&) = delete;

    bool is_string() const { return value && jsc_value_is_string(value); }
    // The length of a JavaScript string, read without converting it.
    double length() const
    {
        JsProperty length { value, "length" };
        return length.value && jsc_value_is_number(length.value) ? jsc_value_to_double(length.value) : -1;
    }
    // The whole text in UTF-8, NUL characters included: a C string would end at the first one, and "greet\0xyz"
    // would pass for "greet".
    std::string text() const
    {
        GBytes* bytes = value ? jsc_value_to_string_as_bytes(value) : nullptr;
        if (!bytes)
            return {};
        gsize size = 0;
        auto const* data = static_cast<char const*>(g_bytes_get_data(bytes, &size));
        std::string out = data ? std::string(data, size) : std::string();
        g_bytes_unref(bytes);
        return out;
    }
};

}
