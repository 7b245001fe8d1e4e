#!/usr/bin/perl
# Statements with ? placeholders through Perl's DBD::Sybase, which prepares them with
# ct_dynamic: a row of every type and a row of NULLs written and read back, ranges, an
# update's row count, and the errors of a statement that does not compile and of one that
# fails as it runs (each followed by a statement that works). Prints what it sees in a
# plain form the server's tests compare.
# Usage: dbd_sybase_dynamic.pl SERVER USER   (the password comes from OSTREL_TEST_PASSWORD)
use strict;
use warnings;
use DBI;

my ($server, $user) = @ARGV;
die "usage: $0 SERVER USER\n" unless defined $user;
my $dbh = DBI->connect("dbi:Sybase:server=$server", $user, $ENV{OSTREL_TEST_PASSWORD},
  {RaiseError => 0, PrintError => 0, AutoCommit => 1,
   syb_err_handler => sub {
     my ($err, $sev, $state, $line, $srv, $proc, $msg) = @_;
     print "MESSAGE $err severity $sev: $msg\n";
     return 1;  # DBD::Sybase then fails the call as it does without a handler
   }});
unless ($dbh) {
  print "CONNECT FAILED\n";
  exit 1;
}
$| = 1;
$dbh->func('ISO', '_date_fmt');

sub show {
  my ($sth) = @_;
  do {
    if ($sth->{NUM_OF_FIELDS}) {
      print "ROWS ", join(",", @{$sth->{NAME}}), "\n";
      while (my $row = $sth->fetchrow_arrayref) {
        print "  ", join("|", map { defined $_ ? $_ : "NULL" } @$row), "\n";
      }
    }
  } while ($sth->{syb_more_results});
}

sub run {
  my ($sql, @values) = @_;
  my $sth = $dbh->prepare($sql);
  unless ($sth) {
    print "PREPARE FAILED\n";
    return;
  }
  my $ok = $sth->execute(@values);
  print defined $ok ? "EXECUTED rows " . $sth->rows . "\n" : "EXECUTE FAILED\n";
  show($sth) if defined $ok;
}

$dbh->do("create table dyn_types (id int not null, i int null, si smallint null, "
       . "ti tinyint null, bi bigint null, b bit not null, r real null, f float null, "
       . "m money null, sm smallmoney null, n numeric(20,4) null, d decimal(10,2) null, "
       . "dt datetime null, sdt smalldatetime null, c char(5) null, vc varchar(20) null, "
       . "bn binary(4) null, vb varbinary(8) null)");
my $insert = "insert into dyn_types values (" . join(", ", ("?") x 18) . ")";
run($insert, 1, -2147483648, 32767, 255, 9007199254740993, 1, 2.5, 3.25,
    "922337203685477.5807", "-214748.3648", "1234567890123456.1234", "-12345678.90",
    "2024-12-01 08:30:15.500", "2079-06-06 23:59:00", "ab", "hello", "\x01\x02", "\x00\xff");
# A bit is never NULL (as in ASE); FreeTDS 1.3.17 stops at a NULL bit or bigint parameter
# (an assertion in its tds_generic_put), so those two get values.
run($insert, 2, (undef) x 3, 7, 0, (undef) x 12);
run("select * from dyn_types where id = ?", 1);
run("select id, vc from dyn_types where i is null and id > ?", 0);
run("select count(*) as n from dyn_types where dt between ? and ?", "2024-12-01", "2024-12-02");
run("select id from dyn_types where vc like ? or c in (?, ?)", "h%", "zz", "ab");
run("update dyn_types set vc = ?, m = ? where id = ?", "changed", "1.5", 2);
run("select vc, m from dyn_types where id = ?", 2);
run("select * from no_such_table where a = ?", 1);
run("insert into dyn_types (id, i) values (?, ?)", undef, 5);
run("select count(*) as rows_now from dyn_types where id >= ?", 1);
$dbh->disconnect;
print "END\n";
