#!/usr/bin/perl
# Writes a text value through Perl's DBD::Sybase the way its documentation shows
# (syb_ct_get_data, syb_ct_data_info, syb_ct_send_data in chunks), reads it back, then
# tries again with a descriptor that another connection made stale; prints each step in a
# plain form the server's tests compare.
# Usage: dbd_sybase_text.pl SERVER USER   (the password comes from OSTREL_TEST_PASSWORD)
use strict;
use warnings;
use DBI;

my ($server, $user) = @ARGV;
die "usage: $0 SERVER USER\n" unless defined $user;
sub connect_one {
  return DBI->connect("dbi:Sybase:server=$server", $user, $ENV{OSTREL_TEST_PASSWORD},
    {RaiseError => 0, PrintError => 0, AutoCommit => 1,
     syb_err_handler => sub {
       my ($err, $sev, $state, $line, $srv, $proc, $msg) = @_;
       print "MESSAGE $err severity $sev: $msg\n" if $sev > 10;
       return 0;
     }});
}
my $dbh = connect_one() or do { print "CONNECT FAILED\n"; exit 1; };
my $other = connect_one() or do { print "CONNECT FAILED\n"; exit 1; };

$dbh->do("create table doc (id int not null, body text null)");
$dbh->do("insert into doc values (1, 'old')");
$dbh->do("set textsize 100000");

# Reads the value of row 1 with ct_get_data and keeps its descriptor in $sth.
sub read_body {
  my $sth = $dbh->prepare("select body from doc where id = 1");
  $sth->{syb_no_bind_blob} = 1;
  $sth->execute;
  my $body = '';
  while ($sth->fetch) {
    my $chunk;
    while (1) {
      my $len = $sth->syb_ct_get_data(1, \$chunk, 1000);
      $body .= $chunk if $len;
      last if !$len || $len < 1000;
    }
    $sth->syb_ct_data_info('CS_GET', 1);
  }
  return ($sth, $body);
}

sub write_body {
  my ($sth, $value) = @_;
  $sth->syb_ct_prepare_send() or return 0;
  $sth->syb_ct_data_info('CS_SET', 1, {total_txtlen => length($value), log_on_update => 1})
    or return 0;
  for (my $at = 0; $at < length($value); $at += 4096) {
    $sth->syb_ct_send_data(substr($value, $at, 4096), length(substr($value, $at, 4096)))
      or return 0;
  }
  return $sth->syb_ct_finish_send() ? 1 : 0;
}

my ($sth, $body) = read_body();
print "READ $body\n";
my $value = join('', map { chr(97 + $_ % 26) } 0 .. 9999);
print "WRITE ", write_body($sth, $value), "\n";
($sth, $body) = read_body();
print "READ BACK ", length($body), " ", ($body eq $value ? "same" : "different"), "\n";

$other->do("update doc set body = 'theirs' where id = 1");
print "STALE WRITE ", write_body($sth, "mine"), "\n";
($sth, $body) = read_body();
print "NOW $body\n";
$dbh->disconnect;
$other->disconnect;
print "END\n";
