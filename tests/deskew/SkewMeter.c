/* tessivo-skewmeter IMAGE: the skew of a page picture as Leptonica measures
 * it, thresholded at 127 as the deskew does: {"angle":A,"confidence":C}.
 * Exit 1 when no skew is found, 2 when the picture cannot be read. */
#include <leptonica/allheaders.h>
#include <stdio.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: tessivo-skewmeter IMAGE\n");
        return 2;
    }
    setMsgSeverity(L_SEVERITY_NONE);
    PIX* pix = pixRead(argv[1]);
    if (!pix) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    PIX* binary = pixConvertTo1(pix, 127);
    pixDestroy(&pix);
    l_float32 angle = 0, confidence = 0;
    const int failed = !binary || pixFindSkew(binary, &angle, &confidence) != 0;
    pixDestroy(&binary);
    if (failed) {
        fprintf(stderr, "no skew found in %s\n", argv[1]);
        return 1;
    }
    printf("{\"angle\":%.6f,\"confidence\":%.6f}\n", (double)angle, (double)confidence);
    return 0;
}
