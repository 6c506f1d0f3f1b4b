// A Status as nlohmann-json, for the messages between the run and its
// worker processes (CBOR): null when ok, else its kind and its message as
// a byte string (messages need not be UTF-8).
//
//   StatusJson     the JSON of a Status
//   StatusOfJson   the Status back; throws nlohmann's exceptions when j is no such JSON
#pragma once

#include "host/page/status.h"

#include <nlohmann/json.hpp>

#include <string>

namespace blankpage::judge {

inline nlohmann::json StatusJson(const page::Status& status) {
    if (status.ok()) return nullptr;
    const std::string& message = status.message();
    return nlohmann::json{
        {"kind", static_cast<int>(status.kind())},
        {"message", nlohmann::json::binary(nlohmann::json::binary_t::container_type(message.begin(), message.end()))}};
}

// A kind this build does not know (none, between processes of one build)
// is read as Input.
inline page::Status StatusOfJson(const nlohmann::json& j) {
    if (j.is_null()) return {};
    const int kind = j.at("kind").get<int>();
    const bool known = kind >= 0 && kind <= static_cast<int>(page::kLastFailure);
    const auto& message = j.at("message").get_binary();
    return page::Status(known ? static_cast<page::Failure>(kind) : page::Failure::Input,
                        std::string(message.begin(), message.end()));
}

}  // namespace blankpage::judge
