#!/usr/bin/perl
# Runs a batch through Perl's DBD::Sybase (itself on FreeTDS Client-Library) and prints
# every result set and message in a plain form the server's tests compare.
# Usage: dbd_sybase_batch.pl SERVER USER 'SQL'   (the password comes from OSTREL_TEST_PASSWORD)
use strict;
use warnings;
use DBI;

my ($server, $user, $sql) = @ARGV;
die "usage: $0 SERVER USER SQL\n" unless defined $sql;
my $dbh = DBI->connect("dbi:Sybase:server=$server", $user, $ENV{OSTREL_TEST_PASSWORD},
  {RaiseError => 0, PrintError => 0, AutoCommit => 1,
   syb_err_handler => sub {
     my ($err, $sev, $state, $line, $srv, $proc, $msg) = @_;
     print "MESSAGE $err severity $sev: $msg\n";
     return 0;
   }});
unless ($dbh) {
  print "CONNECT FAILED\n";
  exit 1;
}
$dbh->func('ISO', '_date_fmt');
my $sth = $dbh->prepare($sql);
$sth->execute;
do {
  if ($sth->{NUM_OF_FIELDS}) {
    print "RESULT ", join(",", @{$sth->{NAME}}), "\n";
    while (my $row = $sth->fetchrow_arrayref) {
      print "ROW ", join("|", map { defined $_ ? $_ : "NULL" } @$row), "\n";
    }
  }
} while ($sth->{syb_more_results});
$dbh->disconnect;
print "END\n";
