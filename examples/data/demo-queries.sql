-- A short tour of the sample database; scripts/demo.sh runs it before the prompt.
print 'Customers of one country (the :country parameter comes from --param):'
select id, name, city, credit, since
  from customer
 where country = :country
 order by name
go
print 'The eight largest orders, with their customers:'
select o.id, c.name, o.ordered, o.shipped, o.total
  from orders o join customer c on c.id = o.customer_id
 order by o.total desc, o.id
 limit 8
go
print 'Products: money, numeric and bit columns, and a NULL weight:'
select id, name, category, price, weight_kg, discontinued from product order by id
go
select count(*) as orders, sum(total) as revenue, min(ordered) as first, max(ordered) as last
  from orders
go
print 'A stored procedure: a customer''s orders, their number and sum as output parameters, and a return status:'
declare @orders int, @revenue numeric(12,2), @status int
exec @status = customer_orders 6, @orders output, @revenue output
go
print 'A stored procedure with several results: revenue by country, products sold, orders since a date:'
exec sales_overview '2024-06-01'
go
