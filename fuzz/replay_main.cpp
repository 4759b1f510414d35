// SPDX-License-Identifier: GPL-3.0-or-later
// Runs saved fuzz inputs through a target without libFuzzer: every file of
// every directory named on the command line (or the file itself), one call
// of LLVMFuzzerTestOneInput each. A broken invariant aborts the program.
//
//   fuzz_replay_T [--require-inputs] DIR_OR_FILE...
//
// With --require-inputs the first directory must hold at least one input, so
// that a missing seed corpus cannot pass unnoticed. Files whose names start
// with "." (.gitkeep) are skipped.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fs = std::filesystem;

namespace {

bool runFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", file.string().c_str());
        return false;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::printf("%s (%zu bytes)\n", file.string().c_str(), bytes.size());
    std::fflush(stdout);
    // Copied to a buffer of exactly its size, as libFuzzer hands inputs over.
    std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    LLVMFuzzerTestOneInput(data.empty() ? nullptr : data.data(), data.size());
    return true;
}

}   // namespace

int main(int argc, char** argv)
{
    bool requireInputs = false;
    bool first = true;
    std::size_t total = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--require-inputs") == 0) {
            requireInputs = true;
            continue;
        }
        const fs::path arg(argv[i]);
        std::vector<fs::path> files;
        if (fs::is_directory(arg)) {
            for (const auto& entry : fs::directory_iterator(arg))
                if (entry.is_regular_file() && entry.path().filename().string().front() != '.')
                    files.push_back(entry.path());
            std::sort(files.begin(), files.end());
        } else if (fs::exists(arg)) {
            files.push_back(arg);
        }
        if (first && requireInputs && files.empty()) {
            std::fprintf(stderr, "no inputs in %s\n", arg.string().c_str());
            return 1;
        }
        first = false;
        for (const auto& f : files) {
            if (!runFile(f))
                return 1;
            ++total;
        }
    }
    std::printf("%zu inputs replayed, no invariant broken\n", total);
    return 0;
}
