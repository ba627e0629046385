// A fresh directory under the system's temporary folder, removed with everything in it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

struct temp_dir {
    std::string path;
    temp_dir() {
        char name[] = "/tmp/corvane-kernel-XXXXXX";
        path = mkdtemp(name) ? name : "";
    }
    ~temp_dir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};
