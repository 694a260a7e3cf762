// The output file of jpeg-tool decode: the planes one after another (Y, then
// Cb and Cr at their own sizes), taken band by band as the decoder delivers
// them. A file that can be written at any offset (a regular file, /dev/null)
// gets each band at its place at once, so no plane is ever held whole; a
// pipe gets the planes kept in memory and written in order at the end.
#pragma once

#include <cstdint>
#include <vector>

class PlanarOutput {
public:
    PlanarOutput() = default;
    PlanarOutput(const PlanarOutput&) = delete;
    PlanarOutput& operator=(const PlanarOutput&) = delete;
    ~PlanarOutput();

    // Creates (or truncates) the file for `planes` planes of width x height
    // bytes each. False with errno set when it cannot be opened.
    bool open(const char* path, int planes, const int64_t width[3], const int64_t height[3]);

    // Rows [first, first + rows) of plane `plane`, each of the plane's width,
    // one after another in `data`. False with errno set when a write failed.
    bool put(int plane, int64_t first, int64_t rows, const uint8_t* data);

    // Writes what was kept and closes the file. False with errno set when a
    // write or the close failed.
    bool close();

private:
    bool write_at(const uint8_t* data, int64_t bytes, int64_t offset);

    int fd_ = -1;
    bool seekable_ = false;
    int planes_ = 0;
    int64_t width_[3] = {}, height_[3] = {}, offset_[3] = {};
    std::vector<uint8_t> kept_[3];  // whole planes, for an output that only takes bytes in order
};
