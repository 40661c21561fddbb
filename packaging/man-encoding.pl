#!/usr/bin/perl
# Reads a man page in roff (UTF-8, as scdoc writes it) on standard input and
# writes it for every locale: a first line that tells man-db's preconv the
# page is UTF-8, and for each character beyond ASCII a fallback (".fchar")
# that a device without the glyph prints instead, "<U+6210>" for U+6210, so
# the POSIX locale's ASCII output shows every character, without troff's
# "can't find special character" warnings. Where the glyph exists (a UTF-8
# locale) the character itself is printed.
use strict;
use warnings;
use open qw(:std :encoding(UTF-8));

my @lines = <STDIN>;
my %wide;
for my $line (@lines) {
  $wide{ord $1} = 1 while $line =~ /([^\x00-\x7f])/g;
}
print ".\\\" -*- coding: UTF-8 -*-\n";
printf ".fchar \\[u%04X] <U+%04X>\n", $_, $_ for sort { $a <=> $b } keys %wide;
# A line may break after each of them ("\:"), as between Chinese
# characters, so that a long name in fallbacks still fits the width.
s/([^\x00-\x7f])(?=[^\n])/$1\\:/g for @lines;
print @lines;
