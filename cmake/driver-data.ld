/* Gather every writable datum of the driver archive into one page-aligned
   section, so that the host build can snapshot it at start-up and restore it
   before each boot, as a freshly loaded image would start. */
SECTIONS
{
  .bootcpu_driver_data ALIGN(4096) :
  {
    __bootcpu_driver_data_start = .;
    *libdriver*.a:*(.data .data.* .bss .bss.* COMMON)
    . = ALIGN(4096);
    __bootcpu_driver_data_end = .;
  }
}
INSERT AFTER .bss;
