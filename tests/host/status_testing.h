// The tests' side of the host's Status and Result (host/page/status.h): a
// call's failure read into the message its assertion prints.
//
//   IsOk      whether a Status is ok; its message into *message
//   ValueOf   a Result's value (T{} on failure); its failure's message into *message
#pragma once

#include "host/page/status.h"

#include <string>
#include <utility>

inline bool IsOk(const blankpage::page::Status& status, std::string* message) {
    *message = status.message();
    return status.ok();
}

template <typename T>
T ValueOf(blankpage::page::Result<T> result, std::string* message) {
    *message = result.status().message();
    return result.ok() ? std::move(result).value() : T{};
}
