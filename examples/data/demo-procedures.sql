-- Stored procedures of the sample database; scripts/demo.sh creates them through the
-- server (each create procedure is a batch of its own, ended by 'go').

-- A customer's orders as rows, their number and sum as output parameters, and a return
-- status: 0 when the customer exists, 1 when there is no such customer.
create procedure customer_orders
  @customer int,
  @orders   int           output,
  @revenue  numeric(12,2) output
as
  if not exists (select 1 from customer where id = @customer)
    return 1
  select id, ordered, shipped, total
    from orders
   where customer_id = @customer
   order by ordered
  select @orders = count(*), @revenue = sum(total)
    from orders
   where customer_id = @customer
  return 0
go

-- Several results from one call: revenue by country, the best-selling products, and the
-- orders since a date, open and shipped.
create procedure sales_overview
  @since datetime = '2024-01-01'
as
  select c.country, count(*) as orders, sum(o.total) as revenue
    from orders o join customer c on c.id = o.customer_id
   group by c.country
   order by revenue desc
  select p.name, sum(l.quantity) as sold
    from order_line l join product p on p.id = l.product_id
   group by p.name
   order by sold desc, p.name
  select case when shipped is null then 'open' else 'shipped' end as state,
         count(*) as orders, sum(total) as revenue
    from orders
   where ordered >= @since
   group by case when shipped is null then 'open' else 'shipped' end
   order by state
go
