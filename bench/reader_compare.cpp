// The program's JSON reader against simdjson (Debian's libsimdjson-dev) on the benchmarks' inputs:
// the time to read each file into something that can be walked, and what that holds beyond the
// text. Built and run by bench/reader_compare.sh; not part of the program.
#include <simdjson.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "core/json_document.hpp"

namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string text(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  return text;
}

template <typename F>
double best_ms(int runs, F&& f) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    f();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

double peak_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1000.0;
}

}  // namespace

// reader_compare own|simdjson FILE: the peak resident set of reading FILE once with that reader.
// reader_compare print FILE: FILE read and printed sorted and pretty, as the program prints it.
// reader_compare FILE...: the times of both, as a table.
int main(int argc, char** argv) {
  if (argc == 3 && (std::string(argv[1]) == "own" || std::string(argv[1]) == "simdjson")) {
    std::string text = read_file(argv[2]);
    double before = peak_mb();
    if (std::string(argv[1]) == "own") {
      auto document = mibu::JsonDocument::parse(std::move(text));
      if (!document) {
        return 1;
      }
    } else {
      simdjson::dom::parser parser;
      simdjson::padded_string padded(text);
      text = std::string();
      simdjson::dom::element root;
      if (parser.parse(padded).get(root) != simdjson::SUCCESS) {
        return 1;
      }
    }
    std::printf("%s %s: peak %.1f MB, %.1f MB above the text read\n", argv[1], argv[2], peak_mb(),
                peak_mb() - before);
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "print") {
    // The program's reader and sorted pretty printer, to standard output (for a profile).
    auto document = mibu::JsonDocument::parse(read_file(argv[2]));
    if (!document) {
      return 1;
    }
    document->write(document->root(), mibu::JsonLayout::Pretty, std::cout);
    return 0;
  }
  std::printf("| input | MB | own reader ms | simdjson DOM ms | own nodes MB |\n");
  std::printf("|---|---|---|---|---|\n");
  for (int i = 1; i < argc; ++i) {
    std::string text = read_file(argv[i]);
    std::size_t nodes = 0;
    double own = best_ms(7, [&] {
      auto document = mibu::JsonDocument::parse(std::string(text));
      if (!document) {
        std::fprintf(stderr, "%s: %s\n", argv[i], document.error().reason.c_str());
        std::exit(1);
      }
      nodes = 0;
      for (auto id = document->root(); id < document->next(document->root()); ++id) {
        ++nodes;
      }
    });
    // The copy into a std::string is inside both timings: the program's reader takes its text.
    simdjson::dom::parser parser;
    double simd = best_ms(7, [&] {
      std::string copy(text);
      simdjson::padded_string padded(copy);
      simdjson::dom::element root;
      if (parser.parse(padded).get(root) != simdjson::SUCCESS) {
        std::fprintf(stderr, "%s: simdjson refused it\n", argv[i]);
        std::exit(1);
      }
    });
    std::printf("| %s | %.1f | %.1f | %.1f | %.1f |\n", argv[i], text.size() / 1e6, own, simd,
                nodes * 9.0 / 1e6);
  }
  return 0;
}
