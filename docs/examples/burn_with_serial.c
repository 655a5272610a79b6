/* A host program on flashkit alone: list the cameras, pick one, burn an image with a serial number, compare
   the camera with the image, read the serial number back and reset the camera.

   usage: burn_with_serial IMAGE SERIAL [N]    (N: the camera's position in the list, default 1) */
#include "flashkit.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kEntries = 24, kStride = 260, kSerialKind = 1 };

static unsigned char* readFile(const char* path, fw_ulong* length) {
    FILE* file = fopen(path, "rb");
    unsigned char* bytes = NULL;
    long size = 0;
    if (!file) return NULL;
    if (fseek(file, 0, SEEK_END) == 0 && (size = ftell(file)) > 0 && fseek(file, 0, SEEK_SET) == 0) {
        bytes = malloc((size_t)size);
        if (bytes && fread(bytes, 1, (size_t)size, file) != (size_t)size) {
            free(bytes);
            bytes = NULL;
        }
    }
    fclose(file);
    *length = (fw_ulong)size;
    return bytes;
}

static void printPath(const fw_wchar* path) {
    for (; *path; ++path)
        putchar(*path < 0x80 ? (char)*path : '?');
    putchar('\n');
}

int main(int argc, char** argv) {
    static fw_wchar list[kEntries * kStride];
    int32_t count = 0;
    int pick = argc > 3 ? atoi(argv[3]) : 1;
    fw_ulong length = 0;
    fw_ulong status = 0;
    unsigned char* image;
    char serial[32] = {0};
    int i, result = 1;

    if (argc < 3 || strlen(argv[2]) > 31) {
        fprintf(stderr, "usage: burn_with_serial IMAGE SERIAL [N]  (SERIAL: at most 31 characters)\n");
        return 2;
    }
    /* List the cameras and pick one: its device path selects it for every later call. */
    if (!GetDeviceList(list, &count)) {
        fprintf(stderr, "no camera found\n");
        return 1;
    }
    for (i = 0; i < count; ++i) {
        printf("%d  ", i + 1);
        printPath(&list[i * kStride]);
    }
    if (pick < 1 || pick > count) {
        fprintf(stderr, "no camera at position %d\n", pick);
        return 1;
    }
    SetDeviceId(&list[(pick - 1) * kStride]);

    image = readFile(argv[1], &length);
    if (!image) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    /* The burn stamps the serial number into the image (in place), burns, verifies and resets the camera. */
    if (!BurnBinFileAndStringToDevice(image, length, argv[2], (int32_t)strlen(argv[2]), kSerialKind, 0, 0, 0,
                                      &status)) {
        fprintf(stderr, status ? "the flash is hardware write-protected\n" : "the burn failed\n");
    } else if (!IsBinFileSameWithDeviceFW(image, length, kSerialKind, 0)) {
        fprintf(stderr, "the camera's flash differs from the image\n");
    } else if (!IsSerialNumberSameWithDevice(image, length, kSerialKind, 0)) {
        fprintf(stderr, "the camera reports another serial number than the image holds\n");
    } else if (!ReadSerialNumberFromDevice(serial, sizeof serial - 1, kSerialKind, 0)) {
        fprintf(stderr, "the serial number cannot be read back\n");
    } else if (!ResetDevice(0)) {
        fprintf(stderr, "the camera could not be reset\n");
    } else {
        printf("burnt %lu bytes, serial number %s\n", (unsigned long)length, serial);
        result = 0;
    }
    free(image);
    return result;
}
