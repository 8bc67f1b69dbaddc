/* Augments the linker's own PE script (INSERT): the read-only constants move
   up to follow the code, and their section is padded to __aq_dumpend, so
   .data, .bss, .idata, .CRT and .tls all lie past the bytes the dump reads.
   The pad is zeros in the file (about 60 KB): GNU ld marks a section without
   file contents writable. */
SECTIONS
{
  . = ALIGN(__section_alignment__);
  __aq_rdata = .;
  .rdata __aq_rdata :
  {
    *(.rdata)
    *(SORT(.rdata$*))
    . = MAX(., __image_base__ + __aq_dumpend - __aq_rdata);
  }
}
INSERT BEFORE .data;
