// The client's handling of texts it does not control: any answer body decodes
// to valid UTF-8 (unchanged when it was valid already), and any port text
// either names a port 1..65535 or none, so the address keeps its host and path.
#include "api/uUtf8.h"
#include "client/uAddress.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    const std::string text = DecodeUtf8Lossy(bytes);
    if (!IsValidUtf8(text))
        std::abort();
    if (IsValidUtf8(bytes) && text != bytes)
        std::abort();

    const auto port = ParsePortText(bytes);
    if (port && (*port < 1 || *port > 65535))
        std::abort();
    const std::string address = BuildServiceAddress("127.0.0.1", bytes, "/services/check_credits?");
    const std::string expected = port ? "http://127.0.0.1:" + std::to_string(*port) : "http://127.0.0.1";
    if (address != expected + "/services/check_credits?")
        std::abort();
    return 0;
}
