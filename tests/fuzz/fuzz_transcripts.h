// Session transcripts of the fuzz targets: written to a folder of the temporary directory and
// emptied after each input, so the folder never grows with the run.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "net/transcript.h"

inline void transcripts(const std::string &folder, bool on)
{
    mkdir(folder.c_str(), 0700);
    net_transcript_set(on ? folder.c_str() : "", "CH", on ? 1 : 0);
}

inline void clear_folder(const std::string &folder)
{
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                unlink((folder + "/" + e->d_name).c_str());
        closedir(d);
    }
}
