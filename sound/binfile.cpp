/*
 * Checks the mode and length in the public calls, then passes the work to each kind's virtual
 * methods, which can therefore count on an open stream. The memory kind reads from a block it does
 * not own, so that block must outlive its use.
 */
#include <cstring>

#include "sound/binfile.h"

int binfile::read(void* buffer, int length) {
  if (!isreading() || length <= 0) return 0;
  return readbytes(buffer, length);
}

int binfile::write(const void* buffer, int length) {
  if (!iswriting() || length <= 0) return 0;
  return writebytes(buffer, length);
}

int binfile::seek(int position) {
  if (!mode) return -1;
  return seekto(position);
}

int binfile::close() {
  if (mode) closestream();
  mode = 0;
  return 0;
}

int binfile::readbytes(void*, int) { return 0; }
int binfile::writebytes(const void*, int) { return 0; }
int binfile::seekto(int) { return -1; }

int mbinfile::open(const void* memory, int length, int) {
  close();
  data = static_cast<const unsigned char*>(memory);
  size = length > 0 ? length : 0;
  position = 0;
  mode = moderead;
  return 0;
}

int mbinfile::readbytes(void* buffer, int length) {
  // Reads are cut at the end: with size 10 and position 8, asking for 4 gives 2, then 0.
  const int n = length < size - position ? length : size - position;
  std::memcpy(buffer, data + position, n);
  position += n;
  return n;
}

int mbinfile::seekto(int target) {
  if (target < 0 || target > size) return -1;
  position = target;
  return position;
}
