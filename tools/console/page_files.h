// The page's files as compiled into the program (page_files.cpp is generated from page/).
#pragma once

#include <cstddef>

namespace morvex::console {

struct PageFile {
  const char* name;  // "index.html"
  const char* bytes;
  size_t size;
};

extern const PageFile kPageFiles[];
extern const int kPageFileCount;

}  // namespace morvex::console
