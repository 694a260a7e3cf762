// Converting one camera photo: calibration, decode, the 2:1 picture, encode.
#include "photo/converter/panorama_build.h"
#include "photo/converter/photo_calibration.h"
#include "photo/converter/photo_decode.h"
#include "photo/converter/photo_output.h"
#include "photo/converter/photo_threads.h"
#include "photo/panorama_photo.h"

// The size of the last photo opened. Both the conversion and the seam-mode check set these.
std::atomic<int32_t> photo_width{0};
std::atomic<int32_t> photo_height{0};

int convert_panorama_photo(const char* input_path, const char* output_path, int rotation,
                           int nadir_logo, int quality, const unsigned char* logo_image,
                           int logo_image_size, int logo_height, int logo_rotation) {
    // Without a stop check, the conversion runs to the end.
    return convert_panorama_photo_stoppable(input_path, output_path, rotation, nadir_logo, quality,
                                            logo_image, logo_image_size, logo_height, logo_rotation,
                                            nullptr);
}

int convert_panorama_photo_stoppable(const char* input_path, const char* output_path, int rotation,
                                     int nadir_logo, int quality, const unsigned char* logo_image,
                                     int logo_image_size, int logo_height, int logo_rotation,
                                     PhotoStopCheck stop) {
    const auto stopped = [stop] { return stop != nullptr && stop(); };
    // A calibration that is missing or unusable only selects the copy.
    PhotoLensRecords records;
    // The records are stored for photo_lens_calibration whatever happens. Failures and other kinds
    // change nothing stored, and the kind still decides how the panorama is built.
    const int kind = read_photo_calibration_records(input_path, &records);
    photo_lens_calibration_store(kind, records);

    PanoramaRequest request;
    request.kind = kind;
    request.records = &records;
    request.rotation = rotation;
    request.nadir_logo = nadir_logo;
    request.logo_image = logo_image;
    request.logo_image_size = logo_image_size;
    request.logo_height = logo_height;
    request.logo_rotation = logo_rotation;

    Picture420 panorama;
    {
        if (stopped()) return PHOTO_STOPPED;
        PhotoDecoder decoder;
        if (int rc = decoder.open(input_path)) return rc;
        photo_width = decoder.width();
        photo_height = decoder.height();
        // The builder is prepared before decoding, so a stitcher built on a helper thread overlaps
        // the decode. Leaving this scope early joins that thread in the builder's destructor.
        PanoramaBuilder builder;
        if (int rc = builder.prepare(request, decoder.width(), decoder.height())) return rc;
        if (stopped()) return PHOTO_STOPPED;
        Picture420 photo;
        if (int rc = decoder.decode(&photo, photo_threads())) return rc;
        if (stopped()) return PHOTO_STOPPED;
        // The panorama is moved out of the scope. Everything else is freed at its end.
        if (int rc = builder.build(photo, &panorama)) return rc;
        // The photo, the stitcher, the decoder and the file go before the
        // encoder starts.
    }
    if (stopped()) return PHOTO_STOPPED;
    // The encoder gets panorama_rows rows, so the even-row padding that build adds is not written.
    return write_panorama_jpeg(output_path, panorama, panorama_rows(panorama.width()),
                               photo_jpeg_quality(quality));
}
