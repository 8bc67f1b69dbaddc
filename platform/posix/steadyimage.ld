/* Augments the linker's own ELF script (INSERT): the writable segment
   (.init_array, .dynamic, .got, .data, .bss) starts no lower than
   __aq_dumpend past the image's first byte. The hole below it is not mapped
   and costs no file space. */
SECTIONS
{
  . = MAX(., __executable_start + __aq_dumpend);
}
INSERT BEFORE .tdata;
