#pragma once

#include <gtest/gtest.h>

#include <string>

// Runs fn and returns the message of the Exception it throws; records a
// failure when it throws nothing.
template <typename Exception, typename Fn>
std::string thrown_message(Fn&& fn) {
    try {
        fn();
    } catch (const Exception& error) {
        return error.what();
    }
    ADD_FAILURE() << "nothing was thrown";
    return {};
}
