#include "quorvel/json/codec.hpp"

namespace quorvel::json {

std::string_view type_name(Json const& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "integer";
    case Json::value_t::number_float:
        return "floating point number";
    case Json::value_t::string:
        return "string";
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    case Json::value_t::binary:
        return "bytes";
    case Json::value_t::discarded:
        break;
    }
    return "value";
}

}
