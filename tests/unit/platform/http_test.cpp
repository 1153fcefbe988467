/*
 * Checks that curl's error texts lose their varying connection time, so that a repeated failure
 * gives an identical message.
 */
#include "platform/http.h"

#include <gtest/gtest.h>

namespace qm::platform {
namespace {

TEST(TransferErrorText, TheSameFailureReadsTheSameEachTime) {
  // The cut needs a number and a colon: " after 1234 ms" goes when a colon follows, while "after
  // ms: x" has no number and " after 5 msx" no colon, so both stay. The first row also loses its
  // trailing newline.
  struct Case {
    const char* curl;
    const char* text;
  } cases[] = {
      {"Failed to connect to 127.0.0.1 port 60979 after 0 ms: Couldn't connect to server\n",
       "Failed to connect to 127.0.0.1 port 60979: Couldn't connect to server"},
      {"Failed to connect to 127.0.0.1 port 60979 after 1234 ms: Couldn't connect to server",
       "Failed to connect to 127.0.0.1 port 60979: Couldn't connect to server"},
      // Other words of curl's stay as they are, milliseconds in them too.
      {"Operation timed out after 30001 milliseconds with 0 bytes received",
       "Operation timed out after 30001 milliseconds with 0 bytes received"},
      {"Could not resolve host: example.invalid", "Could not resolve host: example.invalid"},
      {"after ms: x", "after ms: x"},
      {" after 5 msx", " after 5 msx"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(transfer_error_text(c.curl), c.text) << c.curl;
}

}  // namespace
}  // namespace qm::platform
