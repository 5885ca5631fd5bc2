// Image records of the frame service: creation and release.
#include "thumbnailer/video_thumbnailer.h"

namespace kvplayer {

image_data_struct* VideoThumbnailer::CreateImageData() { return new image_data_struct(); }

int VideoThumbnailer::DestroyImageData(image_data_struct* image) {
  if (image == nullptr) return 0;
  image->data = nullptr;
  image->size = 0;
  image->width = 0;
  image->height = 0;
  if (image->buffer != nullptr) {
    delete[] image->buffer;
    image->buffer = nullptr;
  }
  delete image;
  return 0;
}

}  // namespace kvplayer
