// make_icon: the desktop icon of an install, made from one of the demo's pictures.
//
// Decodes the picture with DevIL, cuts the largest centred square out of it, scales that to
// SIZE x SIZE (ILU's bilinear filter) and writes it as a PNG. The build runs it on the ring of
// the opening (data/ring.jpg), after make_images has painted it.
//
// Usage: make_icon <picture> <size> <out.png>

#include <IL/il.h>
#include <IL/ilu.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "services/log.h"

namespace {

int fail(const std::string& what, const std::string& file)
{
    logMessage("make_icon", "%s (%s)", what.c_str(), file.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_icon <picture> <size> <out.png>\n");
        return 2;
    }
    const std::string in = argv[1], out = argv[3];
    const int size = std::atoi(argv[2]);
    if (size < 16 || size > 1024)
        return fail("size must be from 16 to 1024", argv[2]);

    ilInit();
    iluInit();
    const ILuint image = ilGenImage();
    ilBindImage(image);
    if (!ilLoadImage(in.c_str()))
        return fail("cannot load the picture", in);
    if (!ilConvertImage(IL_RGB, IL_UNSIGNED_BYTE))
        return fail("cannot convert the picture to 8-bit RGB", in);
    const ILint width = ilGetInteger(IL_IMAGE_WIDTH), height = ilGetInteger(IL_IMAGE_HEIGHT);
    const ILint side = width < height ? width : height;
    if (side <= 0)
        return fail("empty picture", in);
    if (!iluCrop(static_cast<ILuint>((width - side) / 2), static_cast<ILuint>((height - side) / 2), 0,
                 static_cast<ILuint>(side), static_cast<ILuint>(side), 1))
        return fail("cannot cut the square", in);
    iluImageParameter(ILU_FILTER, ILU_BILINEAR);
    if (!iluScale(static_cast<ILuint>(size), static_cast<ILuint>(size), 1))
        return fail("cannot scale the picture", in);
    ilEnable(IL_FILE_OVERWRITE);
    if (!ilSave(IL_PNG, out.c_str()))
        return fail("cannot write the PNG", out);
    ilDeleteImage(image);
    return 0;
}
