// The guard around a command-line tool's work: an allocation that fails, a
// size beyond what the tool handles, or any other exception ends the tool
// with one line on standard error and status 1, never with an abort.
//
//   int main(int argc, char** argv) { return run_tool("mp4-dump", [&] { return run(argc, argv); }); }
#pragma once

#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>

template <typename Work>
int run_tool(const char* name, Work&& work) noexcept
{
    try {
        return work();
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: out of memory\n", name);
    } catch (const std::length_error&) {
        std::fprintf(stderr, "%s: a size beyond what this tool handles\n", name);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: stopped: %s\n", name, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: stopped by an unexpected error\n", name);
    }
    return 1;
}
