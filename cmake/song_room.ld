/* The Windows players' room for their song (app/song_room_win32.cpp): after every other section. */
SECTIONS
{
  .song BLOCK(__section_alignment__) :
  {
    *(.song)
  }
}
INSERT AFTER .reloc;
