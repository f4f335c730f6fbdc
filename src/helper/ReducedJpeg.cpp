#include "helper/ReducedJpeg.h"

#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE
#include <cstdlib>

#include <jpeglib.h>

namespace ReducedJpeg
{
namespace
{
struct Errors
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void Fail(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<Errors*>(info->err)->jump, 1);
}

// libjpeg still counts its warnings; it only prints nothing.
void Quiet(j_common_ptr) {}
} // namespace

int Denominator(int uprightWidth, int uprightHeight, const DecodeRequest::Reduction& reduction)
{
    if (uprightWidth <= 0 || uprightHeight <= 0)
        return 1;
    for (int denominator : {8, 4, 2})
    {
        const std::int64_t reduced = uprightWidth / denominator;
        if (uprightWidth % denominator == 0 && uprightHeight % denominator == 0 &&
            reduced >= reduction.minWidth &&
            reduced * 100 >= std::int64_t(reduction.minPercent) * uprightWidth)
            return denominator;
    }
    return 1;
}

bool Decode(const unsigned char* data, size_t size, int denominator, std::uint64_t maxPixels,
            wxImage& image, wxSize& stored)
{
    if ((denominator != 2 && denominator != 4 && denominator != 8) || size == 0)
        return false;
    jpeg_decompress_struct info;
    Errors errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = Fail;
    errors.manager.output_message = Quiet;
    // Only plain data lives across the jump: the pixels are malloc'ed, and
    // handed to the image (which frees them so) only once whole.
    unsigned char* volatile pixels = nullptr;
    if (setjmp(errors.jump))
    {
        jpeg_destroy_decompress(&info);
        std::free(pixels);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    // A progressive file keeps every coefficient of the full size while it
    // is decoded, however small the output: it goes to the full decode,
    // which is run one at a time.
    const bool plain = jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK && !info.progressive_mode &&
                       ((info.jpeg_color_space == JCS_GRAYSCALE && info.num_components == 1) ||
                        ((info.jpeg_color_space == JCS_YCbCr || info.jpeg_color_space == JCS_RGB) &&
                         info.num_components == 3)) &&
                       std::uint64_t(info.image_width) * info.image_height <= maxPixels;
    if (!plain)
    {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.scale_num = 1;
    info.scale_denom = unsigned(denominator);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    const size_t width = info.output_width, height = info.output_height;
    // Nothing is allocated for a size other than the reduction's.
    if (info.output_components != 3 || width == 0 || height == 0 ||
        int(width) != ReducedSide(info.image_width, denominator) ||
        int(height) != ReducedSide(info.image_height, denominator))
        Fail(reinterpret_cast<j_common_ptr>(&info));
    pixels = static_cast<unsigned char*>(std::malloc(width * height * 3));
    if (!pixels)
        Fail(reinterpret_cast<j_common_ptr>(&info));
    while (info.output_scanline < info.output_height)
    {
        JSAMPROW row = pixels + size_t(info.output_scanline) * width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    // To the end marker: a file that stops early is told of there, as a
    // warning, at the latest.
    jpeg_finish_decompress(&info);
    const bool clean = errors.manager.num_warnings == 0;
    const wxSize full(int(info.image_width), int(info.image_height));
    jpeg_destroy_decompress(&info);
    if (!clean)
    {
        std::free(pixels);
        return false;
    }
    image.Create(int(width), int(height), pixels);
    image.SetType(wxBITMAP_TYPE_JPEG);
    stored = full;
    return true;
}
} // namespace ReducedJpeg
